// The Pagetools in-process server: its four entry points. Its classes are
// HtmlParser (html_parser.cpp) and the found-object classes WHObjects,
// WHObject, WHProperties and WHProperty (wh_objects.cpp).
#include "com/server.h"

OCOM_SERVER_ENTRY_POINTS()
