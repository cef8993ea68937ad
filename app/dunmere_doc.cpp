/*
 * Cleans or replaces each title, stores it, then passes the stored form to the callback.
 */
#include "app/dunmere_doc.h"

#include "app/main_director.h"
#include "app/secret_text.h"

CDunmereDoc::CDunmereDoc(std::function<void(const std::string&)> onTitle) : m_onTitle(std::move(onTitle))
{
    // Goes through SetTitle, so onTitle already runs during construction.
    SetTitle("Untitled");
}

void CDunmereDoc::SetTitle(const std::string& title)
{
    m_strTitle = title == "Untitled" ? std::string(kNoUrlTitle) : CutUtf8(WithoutUrlSecrets(title), kMaxTitleChars);
    if (m_onTitle)
        m_onTitle(m_strTitle);
}
