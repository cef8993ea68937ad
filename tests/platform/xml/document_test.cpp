/*
 * Builds XML documents, saves them to a temporary directory, reads them back and compares names,
 * values, file modes and sizes. Trees made through xml::Document and xml::Element go through save
 * and load, while ill-formed or extreme texts are written as plain files and handed to the parser.
 * The last test also keeps a loopback socket listening while it parses, so that a fetch of an
 * external DTD or entity can be noticed.
 */
#include "xml/document.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

using orvane::test::readFile;
using orvane::test::TempDir;
using orvane::test::writeFile;

namespace {

// Permission bits including setuid, setgid and sticky, without the file type. A file that stat
// cannot reach gives 0, which matches none of the modes the test expects.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Ten entities, each ten of the one before: 10^9 "lol"s once expanded.
std::string billionLaughs()
{
    // Only lol0 holds literal text; the loop defines lol1 to lol9 as ten references each. A file
    // of under 1 kB thus stands for some 3 GB of text.
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol0 \"lol\">\n";
    for (int i = 1; i < 10; ++i) {
        text += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j)
            text += "&lol" + std::to_string(i - 1) + ";";
        text += "\">\n";
    }
    return text + "]>\n<lolz>&lol9;</lolz>\n";
}

// Well-formed XML without any text: depth 2 gives two opening tags, then two closing ones. It
// strains nesting limits and the stack of a recursive walk, not the text size.
std::string deepNesting(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

}  // namespace

TEST(XmlDocument, SavesAndLoadsElementsAttributesTextAndInstructions)
{
    TempDir dir;
    auto document = xml::Document::create();
    ASSERT_TRUE(document);
    // XML allows its declaration only at the very start of a document, so it is appended before
    // the root exists.
    ASSERT_TRUE(document->appendProcessingInstruction("xml", "version=\"1.0\" encoding=\"UTF-8\""));
    xml::Element root = document->createRoot("Radios");
    xml::Element station = root.appendChild("Station");
    // Values are handed over raw. Written unescaped, the angle bracket, the ampersand or the
    // quotes would break the attribute, and the accented letters check the UTF-8 path.
    ASSERT_TRUE(station.setAttribute("Name", "Café <Müller> & \"friends\""));
    ASSERT_TRUE(station.setText("http://127.0.0.1/a?b=1&c=2"));
    ASSERT_TRUE(root.appendChild("Station").setAttribute("Name", "second"));
    ASSERT_TRUE(document->save(dir.file("radios.xml")));

    auto loaded = xml::Document::load(dir.file("radios.xml"));
    ASSERT_TRUE(loaded);
    xml::Element first = loaded->root().firstChild();
    std::string name;
    ASSERT_TRUE(first.attribute("Name", &name));
    EXPECT_EQ(name, "Café <Müller> & \"friends\"");
    EXPECT_EQ(first.text(), "http://127.0.0.1/a?b=1&c=2");
    ASSERT_TRUE(first.nextSibling().attribute("Name", &name));
    EXPECT_EQ(name, "second");
    EXPECT_FALSE(first.nextSibling().nextSibling());

    EXPECT_FALSE(xml::Document::load(dir.file("missing.xml")));
    // Station is still open when Radios closes, so this is not well-formed, and load must give
    // null as it does for the missing file.
    ASSERT_TRUE(writeFile(dir.file("broken.xml"), "<Radios><Station></Radios>"));
    EXPECT_FALSE(xml::Document::load(dir.file("broken.xml")));
}

// A text no XML document can hold (a control character, bytes that are not
// UTF-8, as a stream's title may bring) is saved with U+FFFD in their place,
// so the file reads back; what XML holds stays as it was.
TEST(XmlDocument, TextXmlCannotHoldIsSavedSoTheFileReadsBack)
{
    TempDir dir;
    const std::string replacement = "\xEF\xBF\xBD";
    // Each pair is the text stored and the text expected back. Replacement goes by byte, not by
    // character: the three bytes of the surrogate give three U+FFFD, the two bytes of the cut
    // sequence give two. The first text is joined from pieces because a hex escape would swallow a
    // following b or c as another digit.
    const std::pair<std::string, std::string> cases[] = {
        {std::string("a\x01") + "b\x1F" + "c", "a" + replacement + "b" + replacement + "c"},
        {"caf\xE9!", "caf" + replacement + "!"},
        {"\xED\xA0\x80", replacement + replacement + replacement},  // a surrogate
        {"\xC0\xAF", replacement + replacement},  // an overlong '/'
        {"x\xEF\xBF\xBEy", "x" + replacement + replacement + replacement + "y"},  // U+FFFE
        {"\xE2\x82", replacement + replacement},  // cut short
        {"tab\tline\nreturn\r \x7F \xC2\x85 caf\xC3\xA9 \xF0\x9F\x93\xBB",
         "tab\tline\nreturn\r \x7F \xC2\x85 caf\xC3\xA9 \xF0\x9F\x93\xBB"},
    };
    for (const auto& [stored, read] : cases) {
        SCOPED_TRACE(stored);
        auto document = xml::Document::create();
        xml::Element root = document->createRoot("PlayList");
        xml::Element location = root.appendChild("Location");
        // The same text goes in as an attribute and as element text, since parsers treat them
        // differently: a literal tab or line feed in an attribute is read back as a space unless
        // it was written as a character reference.
        ASSERT_TRUE(location.setAttribute("Rating", stored));
        ASSERT_TRUE(location.appendChild("TrackInfo").setText(stored));
        ASSERT_TRUE(document->save(dir.file("radios.xml")));
        auto loaded = xml::Document::load(dir.file("radios.xml"));
        ASSERT_TRUE(loaded) << "the file reads back";
        std::string value;
        ASSERT_TRUE(loaded->root().firstChild().attribute("Rating", &value));
        EXPECT_EQ(value, read);
        EXPECT_EQ(loaded->root().firstChild().firstChild().text(), read);
    }
}

TEST(XmlDocument, SaveKeepsTheFilesPermissionBits)
{
    TempDir dir;
    const std::string path = dir.file("eq.xml");
    auto document = xml::Document::create();
    document->createRoot("Equalizer");

    // The mask belongs to the whole process and decides the mode of new files: 0666 under 022
    // gives 0644. Setting it makes the first check independent of the caller's environment.
    const mode_t oldMask = ::umask(022);
    ASSERT_TRUE(document->save(path));
    EXPECT_EQ(modeOf(path), 0644u);  // a new file: readable like any document
    // 0640 is not what the mask gives a new file, so the second check fails if save puts a fresh
    // file in place without carrying the mode over.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(document->save(path));
    EXPECT_EQ(modeOf(path), 0640u);
    ::umask(oldMask);
}

// Files from elsewhere (a downloaded station list, a copied settings file)
// are data: no entity reaches a local file or the network, and no document
// grows without bound or recurses without end.
TEST(XmlDocument, HostileDocumentsNeitherLeakNorExplode)
{
    TempDir dir;
    const std::string secret = dir.file("secret.txt");
    ASSERT_TRUE(writeFile(secret, "TOP-SECRET"));
    // Two cases below pull this DTD in, one through a parameter entity and one as external subset,
    // and then refer to leak in their text.
    ASSERT_TRUE(writeFile(dir.file("evil.dtd"), "<!ENTITY leak SYSTEM \"file://" + secret + "\">"));

    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // The address was bound with port 0, so the kernel picked a free port; it is read back here
    // for the URL.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.dtd";

    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"external entity", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret + "\">]><r>&x;</r>"},
        {"external parameter entity",
         "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + dir.file("evil.dtd") + "\"> %p;]><r>&leak;</r>"},
        {"external subset", "<!DOCTYPE r SYSTEM \"file://" + dir.file("evil.dtd") + "\"><r>&leak;</r>"},
        {"network subset", "<!DOCTYPE r SYSTEM \"" + url + "\"><r>x</r>"},
        {"network entity", "<!DOCTYPE r [<!ENTITY n SYSTEM \"" + url + "\">]><r>&n;</r>"},
        {"billion laughs", billionLaughs()},
        {"deep nesting", deepNesting(100000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("hostile.xml");
        ASSERT_TRUE(writeFile(path, c.text));
        std::unique_ptr<xml::Document> documents[] = {xml::Document::load(path), xml::Document::parse(c.text)};
        for (const auto& document : documents) {
            if (!document)
                continue;  // refused: as good as harmless
            const std::string text = document->root().text();
            EXPECT_EQ(text.find("TOP-SECRET"), std::string::npos);
            // Full expansion would give 3,000,000,000 bytes, far beyond this bound.
            EXPECT_LT(text.size(), 1000000u);
            // Entity content could sit in the tree without showing in the root's text, so the
            // serialised document is searched too.
            EXPECT_EQ(document->toString().find("TOP-SECRET"), std::string::npos);
        }
    }
    // The kernel completes connections up to the backlog without an accept, so one attempt during
    // the loop would leave the listener readable and poll would return 1. A timeout of 0 looks
    // without waiting.
    pollfd poller{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&poller, 1, 0), 0) << "the parser connected to " << url;
    ::close(listener);
}
