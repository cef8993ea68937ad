#include "app/shell_command.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include <cstdlib>
#include <sstream>

std::vector<std::string> SplitCommandLine(const std::string& commandLine)
{
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (size_t i = 0; i < commandLine.size(); ++i) {
        const char c = commandLine[i];
        if (c == '\\') {
            size_t slashes = 0;
            while (i < commandLine.size() && commandLine[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < commandLine.size() && commandLine[i] == '"') {
                // 2n backslashes before a quote give n and the quote toggles;
                // 2n+1 give n and a literal quote.
                current.append(slashes / 2, '\\');
                if (slashes % 2)
                    current += '"';
                else
                    quoted = !quoted;
            } else {
                current.append(slashes, '\\');
                --i;
            }
            inArgument = true;
        } else if (c == '"') {
            quoted = !quoted;
            inArgument = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArgument)
                arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument)
        arguments.push_back(current);
    return arguments;
}

std::vector<std::string> BuildFileTypeArguments(const std::string& command, const std::string& file)
{
    std::vector<std::string> arguments = SplitCommandLine(command);
    // The file is never the program to run: that would execute a document.
    if (arguments.empty() || arguments.front().empty() || arguments.front().find("%1") != std::string::npos)
        return {};
    for (std::string& argument : arguments) {
        std::string replaced;
        for (size_t i = 0; i < argument.size(); ++i) {
            if (argument.compare(i, 2, "%1") == 0) {
                replaced += file;
                ++i;
            } else {
                replaced += argument[i];
            }
        }
        argument = replaced;
    }
    return arguments;
}

bool StartFileTypeCommand(const std::string& command, const std::string& file)
{
    return StartDetached(BuildFileTypeArguments(command, file));
}

bool StartDetached(const std::vector<std::string>& arguments)
{
    if (arguments.empty() || arguments.front().empty())
        return false;
    QStringList rest;
    for (size_t i = 1; i < arguments.size(); ++i)
        rest << QString::fromStdString(arguments[i]);
    return QProcess::startDetached(QString::fromStdString(arguments.front()), rest);
}

bool OpenInWebBrowser(const std::string& url)
{
    std::vector<std::vector<std::string>> candidates;
    if (const char* browsers = std::getenv("BROWSER")) {
        std::istringstream list(browsers);
        for (std::string entry; std::getline(list, entry, ':');) {
            std::vector<std::string> arguments = SplitCommandLine(entry);
            if (arguments.empty())
                continue;
            bool placed = false;
            for (std::string& argument : arguments)
                for (size_t at = argument.find("%s"); at != std::string::npos; at = argument.find("%s", at + url.size())) {
                    argument.replace(at, 2, url);
                    placed = true;
                }
            if (!placed)
                arguments.push_back(url);
            candidates.push_back(arguments);
        }
    }
    candidates.push_back({"xdg-open", url});
    for (std::vector<std::string>& arguments : candidates) {
        const QString program = QStandardPaths::findExecutable(QString::fromStdString(arguments.front()));
        if (program.isEmpty())
            continue;
        arguments.front() = program.toStdString();
        if (StartDetached(arguments))
            return true;
    }
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}
