// Page documents parsed from HTML: elements by tag in document order, link
// addresses resolved as a browser resolves them, text without markup,
// OBJECT elements answering with a described control, and pages built to
// hurt the parser (deep nesting, huge or countless attributes, broken bytes)
// read in bounded time without a crash.
#include "browser/html_document.h"

#include "com/bstr.h"
#include "com/ptr.h"
#include "com/variant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Has both a folder and a file name, so that results relative to the folder, the root and the page
// itself all differ.
const std::string kPage = "http://radio.test/dir/page.html";

// An empty base means that none is given. The check is EXPECT because ASSERT can't be used in a
// function that returns a value; after a failure the caller may get a null document.
CComPtr<IHTMLDocument2> parse(const std::string& html, const std::string& url = kPage, const std::string& base = {})
{
    CComPtr<IHTMLDocument2> document;
    EXPECT_EQ(browser::CreateHTMLDocument(html, url, base, &document), S_OK);
    return document;
}

// Goes the way a script would: the full collection first, then its tags method, which hands back a
// plain IDispatch that is queried for the collection interface. The result is null if that query
// fails.
CComPtr<IHTMLElementCollection> tagged(IHTMLDocument2* document, const char* tag)
{
    CComPtr<IHTMLElementCollection> all;
    EXPECT_EQ(document->get_all(&all), S_OK);
    CComPtr<IDispatch> found;
    EXPECT_EQ(all->tags(CComVariant(tag), &found), S_OK);
    return CComQIPtr<IHTMLElementCollection>(found.p);
}

LONG lengthOf(IHTMLElementCollection* collection)
{
    // Starts at -1 so that a call which leaves the length unset can't pass for an empty
    // collection; the loop in hrefsOf then runs zero times.
    LONG length = -1;
    EXPECT_EQ(collection->get_length(&length), S_OK);
    return length;
}

// Returns null for a position that has no element. The second argument of item is a sub-index that
// stays 0 here.
CComPtr<IDispatch> itemOf(IHTMLElementCollection* collection, LONG index)
{
    CComPtr<IDispatch> element;
    EXPECT_EQ(collection->item(CComVariant(index), CComVariant(LONG{0}), &element), S_OK);
    return element;
}

std::string text(const CComBSTR& value) { return value.ToUtf8(); }

// Yields one entry per A element in collection order. Anchors without an href are included as
// empty strings, so the size of the result is also the number of anchors.
std::vector<std::string> hrefsOf(IHTMLDocument2* document)
{
    std::vector<std::string> hrefs;
    CComPtr<IHTMLElementCollection> anchors = tagged(document, "A");
    for (LONG i = 0; i < lengthOf(anchors); ++i) {
        // The query takes its own reference while the temporary from itemOf is still alive, which
        // it is until the end of this statement.
        CComQIPtr<IHTMLAnchorElement> anchor(itemOf(anchors, i).p);
        CComBSTR href;
        EXPECT_EQ(anchor->get_href(&href), S_OK);
        hrefs.push_back(text(href));
    }
    return hrefs;
}

std::string innerTextOf(IDispatch* element)
{
    CComQIPtr<IHTMLElement> html(element);
    CComBSTR value;
    EXPECT_EQ(html->get_innerText(&value), S_OK);
    // Keeps a null BSTR apart from an empty one, which would otherwise both read as "". The
    // "nothing" case of the inner text test relies on it.
    return value.IsNull() ? "<null>" : text(value);
}

}  // namespace

TEST(HtmlDocument, CollectsElementsByTagInDocumentOrder)
{
    // Mixes tag case, nesting and an anchor with only a name, so the count of 3 holds only if all
    // of these are collected.
    auto document = parse("<html><body><p>x</p><A href=one.pls>1</A><div><a href=two.pls>2</a></div>"
                          "<object></object><a name=three>3</a></body></html>");
    CComPtr<IHTMLElementCollection> upper = tagged(document, "A");
    CComPtr<IHTMLElementCollection> lower = tagged(document, "a");
    ASSERT_EQ(lengthOf(upper), 3);
    EXPECT_EQ(lengthOf(lower), 3);
    EXPECT_EQ(innerTextOf(itemOf(upper, 0)), "1");
    EXPECT_EQ(innerTextOf(itemOf(upper, 2)), "3");
    CComQIPtr<IHTMLElement> first(itemOf(upper, 0).p);
    CComBSTR tag;
    ASSERT_EQ(first->get_tagName(&tag), S_OK);
    EXPECT_EQ(text(tag), "A");

    // Past either end there is no element; a name is no position.
    CComPtr<IDispatch> none;
    // Out of range is no error: the call succeeds and the element is null, so callers have to test
    // the pointer as well as the result. Only an index of the wrong type fails.
    EXPECT_EQ(upper->item(CComVariant(LONG{3}), CComVariant(LONG{0}), &none), S_OK);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(upper->item(CComVariant(LONG{-1}), CComVariant(LONG{0}), &none), S_OK);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(upper->item(CComVariant("one"), CComVariant(LONG{0}), &none), E_INVALIDARG);

    // Anchors answer as anchors only, OBJECT elements as objects only.
    CComQIPtr<IHTMLObjectElement> anchorAsObject(itemOf(upper, 0).p);
    EXPECT_EQ(anchorAsObject, nullptr);
    CComQIPtr<IHTMLObjectElement> object(itemOf(tagged(document, "object"), 0).p);
    EXPECT_NE(object, nullptr);
    CComQIPtr<IHTMLAnchorElement> objectAsAnchor(object.p);
    EXPECT_EQ(objectAsAnchor, nullptr);

    CComPtr<IHTMLElementCollection> all;
    ASSERT_EQ(document->get_all(&all), S_OK);
    CComQIPtr<IHTMLElement> root(itemOf(all, 0).p);
    ASSERT_EQ(root->get_tagName(&tag), S_OK);
    // The source says html in lower case, so this shows that tag names are reported in upper case.
    // It also shows that the full collection starts with the root element.
    EXPECT_EQ(text(tag), "HTML");
}

TEST(HtmlDocument, AnchorAddressesResolveAsABrowserResolvesThem)
{
    struct Case {
        const char* what;
        std::string page;
        std::string head;  // markup in HEAD
        // Passed to CreateHTMLDocument as its base argument; empty means none.
        std::string givenBase;
        // Pasted straight into the start tag, so each row brings its own quotes. The javascript
        // row needs the longer raw string delimiter because its text contains a parenthesis
        // followed by a quote, which would end a plain one.
        std::string anchor;  // the A start tag's attributes, as written
        std::string expected;
    };
    // The base is chosen in this order: the given base, then the BASE element, itself resolved
    // against the page, then the page address. So "../lists/" on /dir/page.html gives /lists/, and
    // a.pls becomes /lists/a.pls. Entities are decoded before resolving, line breaks inside are
    // removed, but a blank inside becomes %20. A percent sign without hex digits after it becomes
    // %25. An empty href means the page, while a missing one gives an empty address. With
    // about:blank there is nothing to resolve against and the text stays as written.
    const Case cases[] = {
        {"relative file", kPage, "", "", R"(href="list.pls")", "http://radio.test/dir/list.pls"},
        {"from the root", kPage, "", "", R"(href="/root.m3u")", "http://radio.test/root.m3u"},
        {"parent folder", kPage, "", "", R"(href="../up.asx")", "http://radio.test/up.asx"},
        {"other host", kPage, "", "", R"(href="//other.test/x.ram")", "http://other.test/x.ram"},
        {"query only", kPage, "", "", R"(href="?q=1")", "http://radio.test/dir/page.html?q=1"},
        {"blanks around", kPage, "", "", "href=\" \n spaced.pls \t\"", "http://radio.test/dir/spaced.pls"},
        {"line break inside", kPage, "", "", "href=\"spa\nced.pls\"", "http://radio.test/dir/spaced.pls"},
        {"absolute mms", kPage, "", "", R"(href="mms://media.test/live")", "mms://media.test/live"},
        {"stream path", kPage, "", "", R"(href="http://radio.test:8000/stream")", "http://radio.test:8000/stream"},
        {"entity in query", kPage, "", "", R"(href="a.pls?x=1&amp;y=2")", "http://radio.test/dir/a.pls?x=1&y=2"},
        {"non-ASCII", kPage, "", "",
         "href=\"Stra\xC3\x9F"
         "e.m3u\"",
         "http://radio.test/dir/Stra%C3%9Fe.m3u"},
        {"blank inside", kPage, "", "", R"(href="a b.pls")", "http://radio.test/dir/a%20b.pls"},
        {"lone percent", kPage, "", "", R"(href="100%.pls")", "http://radio.test/dir/100%25.pls"},
        {"backslashes", kPage, "", "", R"(href="sub\list.pls")", "http://radio.test/dir/sub/list.pls"},
        {"script address kept", kPage, "", "", R"~(href="javascript:void(0)")~", "javascript:void(0)"},
        {"mail address kept", kPage, "", "", R"(href="mailto:dj@radio.test")", "mailto:dj@radio.test"},
        {"empty is the page", kPage, "", "", R"(href="")", kPage},
        {"no href", kPage, "", "", R"(name="top")", ""},
        {"base element", kPage, R"(<base href="http://cdn.test/radio/">)", "", R"(href="a.pls")",
         "http://cdn.test/radio/a.pls"},
        {"relative base element", kPage, R"(<base href="../lists/">)", "", R"(href="a.pls")",
         "http://radio.test/lists/a.pls"},
        {"given base wins", kPage, R"(<base href="http://cdn.test/radio/">)", "http://frame.test/x/", R"(href="a.pls")",
         "http://frame.test/x/a.pls"},
        {"page without hierarchy", "about:blank", "", "", R"(href="a.pls")", "a.pls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto document = parse("<html><head>" + c.head + "</head><body><a " + c.anchor + ">x</a></body></html>", c.page,
                              c.givenBase);
        // Comparing whole lists also checks that the page holds exactly one anchor, and that a
        // missing href is still read with S_OK.
        EXPECT_EQ(hrefsOf(document), std::vector<std::string>{c.expected});
    }
}

TEST(HtmlDocument, InnerTextIsTheTextWithoutMarkup)
{
    struct Case {
        const char* what;
        std::string html;  // of the first A
        std::string expected;
    };
    // Runs of white space shrink to one blank, a BR counts as a blank, and the ends are trimmed: "
    // <b>Bold</b>\n   name<br>two " gives "Bold name two". A non-breaking space is not white space
    // here and stays as the bytes C2 A0. Input is read as UTF-8 even when a meta element names
    // another charset. Some literals are split because a hex escape takes in every hex digit after
    // it, so an "e" or "b" would become part of the number.
    const Case cases[] = {
        {"entities", "<a>Rock &amp; Roll &#8211; Caf&eacute;</a>", "Rock & Roll \xE2\x80\x93 Caf\xC3\xA9"},
        {"non-ASCII",
         "<a>Stra\xC3\x9F"
         "e FM \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC</a>",
         "Stra\xC3\x9F"
         "e FM \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC"},
        {"blanks and breaks", "<a> <b>Bold</b>\n   name<br>two </a>", "Bold name two"},
        {"no script or style", "<a><script>var x = 1;</script>Shown<style>a {}</style></a>", "Shown"},
        {"non-breaking space kept", "<a>a&nbsp;b</a>",
         "a\xC2\xA0"
         "b"},
        {"nothing", "<a href=x.pls><img src=logo.png></a>", "<null>"},
        {"meta charset ignored", "<meta charset=\"iso-8859-1\"><a>Caf\xC3\xA9</a>", "Caf\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto document = parse("<html><body>" + c.html + "</body></html>");
        CComPtr<IHTMLElementCollection> anchors = tagged(document, "a");
        // Fatal, because the next line reads item 0 and takes it for the anchor of the case.
        ASSERT_EQ(lengthOf(anchors), 1);
        EXPECT_EQ(innerTextOf(itemOf(anchors, 0)), c.expected);
    }
}

TEST(HtmlDocument, ObjectElementsAnswerWithTheControlTheyName)
{
    struct Case {
        const char* what;
        std::string object;  // the OBJECT element
        const char* property;  // nullptr: the element has no control
        std::string value;
    };
    const Case cases[] = {
        {"media player by classid",
         R"(<object classid="clsid:22D6F312-B0F6-11D0-94AB-0080C74C7E95"><param name="FileName" value="live.asx"></object>)",
         "FileName", "http://radio.test/dir/live.asx"},
        {"classid in braces, lower case, param names in any case",
         R"(<object classid="CLSID:{22d6f312-b0f6-11d0-94ab-0080c74c7e95}"><PARAM NAME="filename" VALUE="mms://media.test/x"></object>)",
         "FileName", "mms://media.test/x"},
        {"the older movie control",
         R"(<object classid="clsid:05589FA1-C356-11CE-BF01-00AA0055595A"><param name="FileName" value="/a.asf"></object>)",
         "FileName", "http://radio.test/a.asf"},
        {"media player by type and data", R"(<object type="application/x-mplayer2" data="clip.asf"></object>)",
         "FileName", "http://radio.test/dir/clip.asf"},
        {"src parameter", R"(<object type="application/x-mplayer2"><param name="src" value="s.asx"></object>)",
         "FileName", "http://radio.test/dir/s.asx"},
        {"media player playing nothing", R"(<object classid="clsid:22D6F312-B0F6-11D0-94AB-0080C74C7E95"></object>)",
         "FileName", ""},
        {"flash by classid",
         R"(<object classid="clsid:D27CDB6E-AE6D-11CF-96B8-444553540000"><param name="movie" value="player.swf?file=x.mp3"></object>)",
         "movie", "http://radio.test/dir/player.swf?file=x.mp3"},
        {"flash by type with parameters", R"(<object type="application/x-shockwave-flash; v=9" data="m.swf"></object>)",
         "Movie", "http://radio.test/dir/m.swf"},
        {"unknown control", R"(<object classid="clsid:00000000-0000-0000-0000-000000000001"></object>)", nullptr, ""},
        {"plain object", R"(<object data="picture.png"></object>)", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto document = parse("<html><body>" + c.object + "</body></html>");
        CComPtr<IHTMLElementCollection> objects = tagged(document, "OBJECT");
        ASSERT_EQ(lengthOf(objects), 1);
        CComQIPtr<IHTMLObjectElement> object(itemOf(objects, 0).p);
        CComPtr<IDispatch> control;
        // Succeeds even when the element has no control; only the null pointer tells.
        ASSERT_EQ(object->get_object(&control), S_OK);
        if (!c.property) {
            EXPECT_EQ(control, nullptr);
            continue;
        }
        ASSERT_NE(control, nullptr);
        CComBSTR name(c.property);
        // Borrows the string owned by name, which therefore has to outlive the lookup. The lookup
        // ignores case: the rows ask for both "movie" and "Movie".
        LPOLESTR names[] = {name.m_str};
        DISPID dispid = DISPID_UNKNOWN;
        ASSERT_EQ(control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid), S_OK);
        // Reading the property takes no arguments, hence the empty parameter block.
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        CComVariant value;
        ASSERT_EQ(control->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                                  nullptr),
                  S_OK);
        // The value is a string even for a player with nothing to play. Fatal, because bstrVal is
        // a union member that may be read only when vt says so.
        ASSERT_EQ(value.vt, VT_BSTR);
        EXPECT_EQ(ocom::FromBSTR(value.bstrVal), c.value);

        // A control answers only the property of its kind.
        CComBSTR other(std::string(c.property) == "FileName" ? "movie" : "FileName");
        names[0] = other.m_str;
        // For example, a Flash control asked for "FileName" must refuse, so a caller can tell the
        // kinds apart by the name that resolves.
        EXPECT_EQ(control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid), DISP_E_UNKNOWNNAME);
    }
}

TEST(HtmlDocument, DeepNestingIsReadWhole)
{
    // Deep enough that code recursing once per level, whether to walk the tree, gather text or
    // free it, would risk running out of stack.
    constexpr int kDepth = 100000;
    std::string html = "<html><body>";
    for (int i = 0; i < kDepth; ++i)
        html += "<div>";
    html += "<a href=deep.pls>Deep</a>";
    for (int i = 0; i < kDepth; ++i)
        html += "</div>";
    html += "<a href=after.pls>After</a></body></html>";
    auto document = parse(html);
    // The second link stands after all the closing tags, so finding it shows that the page was not
    // given up at some depth.
    EXPECT_EQ(hrefsOf(document),
              (std::vector<std::string>{"http://radio.test/dir/deep.pls", "http://radio.test/dir/after.pls"}));
    // Item 0 is the outermost DIV, so its text has to come up through all 100,000 levels.
    EXPECT_EQ(innerTextOf(itemOf(tagged(document, "div"), 0)), "Deep");
}

TEST(HtmlDocument, HugeAttributesAndCountlessAttributesAreBounded)
{
    // A 4 MB address is kept whole, as written: too long to resolve.
    const std::string longName(4u << 20, 'x');
    // The short second link shows that the limit applies to one address and not to the rest of the
    // page.
    auto huge = parse("<a href=\"" + longName + ".pls\">Long</a><a href=next.pls>Next</a>");
    std::vector<std::string> hrefs = hrefsOf(huge);
    ASSERT_EQ(hrefs.size(), 2u);
    EXPECT_TRUE(hrefs[0] == longName + ".pls") << "an address of " << hrefs[0].size() << " bytes";
    EXPECT_EQ(hrefs[1], "http://radio.test/dir/next.pls");

    // An element with 200,000 attributes keeps its first ones only (the
    // parser would need minutes for all of them); the page reads on.
    std::string many = "<a id=first href=kept.pls";
    // Builds a0="1" up to a199999="1". The href stands before them all, so it is among the
    // attributes that are kept.
    for (int i = 0; i < 200000; ++i)
        many += " a" + std::to_string(i) + "=\"1\"";
    many += " href2=lost>Many</a><a href=next.pls>Next</a>";
    // The second address proves that the end of the oversized tag is still found after attributes
    // were dropped.
    EXPECT_EQ(hrefsOf(parse(many)),
              (std::vector<std::string>{"http://radio.test/dir/kept.pls", "http://radio.test/dir/next.pls"}));

    // Text of scripts and comments is no tag, however it looks.
    std::string lookalike = "<script>if (a <b";
    // Taken for a tag, "<b" and its 300 words would run on to the next ">", which is the one in
    // </script>. The end of the script would be swallowed and the real link after it could be
    // lost.
    for (int i = 0; i < 300; ++i)
        lookalike += " c" + std::to_string(i);
    lookalike += ") {}</script><!-- <a " + std::string(300, 'q') + " --><a href=real.pls>Real</a>";
    EXPECT_EQ(hrefsOf(parse(lookalike)), std::vector<std::string>{"http://radio.test/dir/real.pls"});
}

TEST(HtmlDocument, BrokenInputStillGivesADocument)
{
    // The row with a NUL byte passes its length, 26, because a string built from the bare literal
    // would stop at the NUL after 17 characters. The fifth row is used again by index below, so a
    // row added before it shifts that index.
    const std::string pages[] = {
        "",
        "no markup at all",
        std::string("<a href=x.pls>NUL\0byte</a>", 26),
        "<a href=\"bad\xFF\xFE.pls\">bytes \xC3</a>",
        "<<<>>></div></div><a href=\"open.pls\">open <b>bold <a href='next.m3u'>next",
        "<a href=\"x.asx\" <b>garbage</a><table><a href=in-table.ram>t</a></td></tr>",
        "<html><html><body><body><frameset><a href=x>y",
    };
    for (const std::string& html : pages) {
        SCOPED_TRACE(html.substr(0, 40));
        auto document = parse(html);
        ASSERT_NE(document, nullptr);
        // The list is dropped on purpose: the call is made for the checks inside the helpers,
        // which expect S_OK from each step on whatever was parsed.
        hrefsOf(document);
    }
    // Neither anchor is closed and the second starts inside the first, yet both must be found as
    // separate elements.
    EXPECT_EQ(hrefsOf(parse(pages[4])),
              (std::vector<std::string>{"http://radio.test/dir/open.pls", "http://radio.test/dir/next.m3u"}));
}

TEST(HtmlDocument, LongerInputIsCutAtTheLimit)
{
    std::string html = "<a href=first.pls>First</a><p>";
    // The filler alone is as long as the limit, so with the markup before it the second link lies
    // beyond the cut whatever the limit's value is.
    html += std::string(browser::kMaxDocumentBytes, 'z');
    html += "</p><a href=beyond.pls>Beyond</a>";
    // Input that is too long is no error: parse still expects S_OK, and what stands before the cut
    // is read as usual.
    EXPECT_EQ(hrefsOf(parse(html)), std::vector<std::string>{"http://radio.test/dir/first.pls"});
}
