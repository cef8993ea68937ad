// The program's document: it carries no data; its title (the active
// station's address, or "No URL") is what the main window's caption shows.
// UI thread only.
#pragma once

#include <functional>
#include <string>

class CDunmereDoc {
public:
    static constexpr size_t kMaxTitleChars = 259;

    // onTitle is told each new title.
    explicit CDunmereDoc(std::function<void(const std::string&)> onTitle = {});

    // "Untitled" (a new document) becomes "No URL"; other titles are cut to
    // 259 characters; a login in an address is never shown.
    void SetTitle(const std::string& title);
    const std::string& GetTitle() const { return m_strTitle; }

private:
    std::string m_strTitle;
    std::function<void(const std::string&)> m_onTitle;
};
