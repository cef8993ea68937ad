/*
 * Turns a live page into a FrameSnapshot through a script that walks the DOM and returns its URL,
 * base and HTML. SnapshotScript() fills the limits and the token into the source and must be
 * installed before a page loads. After that there are two ways back: SnapshotCall() is run in
 * SnapshotWorld() and its QVariant goes to ReadSnapshot(), while frames below the top print a
 * console line that ReadFrameReport() recognises by the token and parses as JSON. Both paths end
 * in readObject(), so they accept the same shape.
 */
#include "page_snapshot.h"

#include "browser/html_document.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

namespace browser {

namespace {

// Defines orvaneSnapshot() in the script world and, in a frame below the
// top, reports the frame once its load event has come. The walk keeps its
// own path, so no nesting depth can overflow a stack; names that are not
// plain names are left out so that no markup can come from them.
constexpr char kSnapshotSource[] = R"JS(
var orvaneSnapshot = (function () {
  'use strict';
  var kName = /^[A-Za-z_:][-A-Za-z0-9_:.]*$/;
  var kVoid = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'param',
                       'source', 'track', 'wbr']);
  var kTextless = new Set(['script', 'style', 'template', 'noscript']);
  function text(s) { return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;'); }
  function value(s) { return s.replace(/&/g, '&amp;').replace(/"/g, '&quot;'); }
  function nameOf(node) {
    var name = node.localName;
    return (typeof name === 'string' && kName.test(name)) ? name : '';
  }
  return function () {
    var parts = [], size = 0;
    function put(s) { parts.push(s); size += s.length; }
    var root = document.documentElement, node = root;
    while (node && size < MAX_LENGTH) {
      var descend = false;
      if (node.nodeType === 1) {
        var name = nameOf(node), lower = name.toLowerCase();
        if (name) {
          var tag = '<' + name, attributes = node.attributes, count = 0;
          for (var i = 0; i < attributes.length && count < MAX_ATTRIBUTES; ++i) {
            var attribute = attributes[i];
            if (!kName.test(attribute.name))
              continue;
            tag += ' ' + attribute.name + '="' + value(attribute.value) + '"';
            ++count;
          }
          put(tag + '>');
        }
        if (kVoid.has(lower)) {
        } else if (kTextless.has(lower) || !node.firstChild) {
          if (name)
            put('</' + name + '>');
        } else {
          descend = true;
        }
      } else if (node.nodeType === 3 || node.nodeType === 4) {
        put(text(node.data));
      }
      if (descend) {
        node = node.firstChild;
        continue;
      }
      while (node && node !== root && !node.nextSibling) {
        node = node.parentNode;
        if (node && node.nodeType === 1 && nameOf(node))
          put('</' + nameOf(node) + '>');
      }
      node = (node && node !== root) ? node.nextSibling : null;
    }
    return {url: document.URL, base: document.baseURI, html: parts.join('')};
  };
})();
if (window !== window.top) {
  (function () {
    var report = function () { console.log('TOKEN' + JSON.stringify(orvaneSnapshot())); };
    if (document.readyState === 'complete')
      report();
    else
      window.addEventListener('load', report, {once: true});
  })();
}
)JS";

// The value is made on the first call and kept for the life of the process. SnapshotScript() and
// ReadFrameReport() must see the same text, or no frame report would match.
const QString& token()
{
    static const QString value = [] {
        QString text = QStringLiteral("orvane-frame-");
        // Each 32-bit number is padded to eight hex digits, so 0x1f gives 0000001f and the four
        // together give 32 digits, whatever the values drawn.
        for (int i = 0; i < 4; ++i)
            text += QString::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, u'0');
        return text + u':';
    }();
    return value;
}

// Checks every type before it writes, so a false return leaves the snapshot untouched. A url and
// html that are strings are required, though they may be empty.
bool readObject(const QVariantMap& object, FrameSnapshot* snapshot)
{
    auto url = object.value(QStringLiteral("url"));
    auto base = object.value(QStringLiteral("base"));
    auto html = object.value(QStringLiteral("html"));
    if (url.typeId() != QMetaType::QString || html.typeId() != QMetaType::QString)
        return false;
    snapshot->url = url.toString();
    // A missing or non-string base becomes an empty string and does not reject the snapshot.
    snapshot->base = base.typeId() == QMetaType::QString ? base.toString() : QString();
    snapshot->html = html.toString();
    return true;
}

}  // namespace

QWebEngineScript SnapshotScript()
{
    QString source = QString::fromUtf8(kSnapshotSource);
    source.replace(QStringLiteral("MAX_LENGTH"), QString::number(kMaxDocumentBytes));
    source.replace(QStringLiteral("MAX_ATTRIBUTES"), QString::number(kMaxAttributesPerElement));
    // The quotes are part of the searched text, so the token takes the place of the whole literal
    // and stays a quoted string in the script.
    source.replace(QStringLiteral("'TOKEN'"), u'\'' + token() + u'\'');

    QWebEngineScript script;
    script.setName(QStringLiteral("orvane-snapshot"));
    script.setWorldId(SnapshotWorld());
    // Running at document creation puts the load listener in place before a frame's load event can
    // fire.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setRunsOnSubFrames(true);
    script.setSourceCode(source);
    return script;
}

// The typeof test gives null, not a reference error, in a document where the function was never
// defined; ReadSnapshot() then returns false.
QString SnapshotCall() { return QStringLiteral("typeof orvaneSnapshot === 'function' ? orvaneSnapshot() : null"); }

quint32 SnapshotWorld() { return QWebEngineScript::ApplicationWorld; }

bool ReadSnapshot(const QVariant& result, FrameSnapshot* snapshot)
{
    return result.typeId() == QMetaType::QVariantMap && readObject(result.toMap(), snapshot);
}

bool ReadFrameReport(const QString& message, FrameSnapshot* snapshot)
{
    if (!message.startsWith(token()))
        return false;
    // Text after the token that is not valid JSON gives a null document, which fails isObject()
    // below.
    QJsonDocument report = QJsonDocument::fromJson(QStringView(message).mid(token().size()).toUtf8());
    return report.isObject() && readObject(report.object().toVariantMap(), snapshot);
}

}  // namespace browser
