/*
 * Records what the analyzer and the browser report, so that tests can look at it after the event.
 * Each NavigateComplete is stored twice over: as a reference to the live collection and as plain
 * copies of its objects, taken while the event is being handled. Later growth of the collection
 * therefore shows through the reference but not in the copies.
 */
#include "parser_events.h"

#include "com/bstr.h"

namespace orvane::test {

std::ostream& operator<<(std::ostream& out, const FoundObject& object)
{
    return out << "{\"" << object.name << "\", \"" << object.url << "\", " << object.type << ", " << object.mark << "}";
}

std::vector<FoundObject> ReadObjects(IWHObjects* objects)
{
    std::vector<FoundObject> found;
    LONG count = 0;
    // A null collection or a failed count reads as an empty list, so callers need no check of
    // their own.
    if (!objects || FAILED(objects->get_Count(&count)))
        return found;
    for (LONG i = 0; i < count; ++i) {
        CComPtr<IWHObject> object;
        if (FAILED(objects->get_Item(i, &object)))
            break;
        FoundObject copy;
        CComBSTR name, url, mark;
        object->get_Name(&name);
        object->get_URL(&url);
        object->get_MarkName(&mark);
        object->get_Type(&copy.type);
        copy.name = name.ToUtf8();
        copy.url = url.ToUtf8();
        copy.mark = mark.ToUtf8();
        found.push_back(copy);
    }
    return found;
}

HRESULT ParserEvents::NavigateComplete(BSTR strURL, IDispatch* Objects)
{
    Completed event;
    event.url = ocom::FromBSTR(strURL);
    // If the object does not offer IWHObjects the pointer stays null, and the event is still
    // recorded, with an empty list.
    if (Objects)
        Objects->QueryInterface(IID_IWHObjects, reinterpret_cast<void**>(&event.objects));
    event.found = ReadObjects(event.objects);
    completed.push_back(std::move(event));
    return S_OK;
}

HRESULT ParserEvents::Download(BSTR strURL)
{
    downloads.push_back(ocom::FromBSTR(strURL));
    return S_OK;
}

HRESULT BrowserEvents::TitleChange(BSTR Text)
{
    titles.push_back(ocom::FromBSTR(Text));
    return S_OK;
}

}  // namespace orvane::test
