// Reading a page for its documents. A user script in a script world of our
// own (page scripts cannot see it, nor its functions or its results)
// serialises a document's tree as plain HTML: elements with at most
// kMaxAttributesPerElement well-formed attributes, text, no script or style content,
// at most kMaxDocumentBytes characters. The top document is read on demand
// (SnapshotCall); each frame below it reports itself once it has loaded,
// as a console message that starts with a secret token of this process.
// Nothing of a page is ever made part of a script.
#pragma once

#include <QString>
#include <QVariant>
#include <QWebEngineScript>

namespace browser {

struct FrameSnapshot {
    QString url;
    QString base;
    QString html;
};

QWebEngineScript SnapshotScript();
// Evaluated in SnapshotWorld() of the top document; its result goes to ReadSnapshot.
QString SnapshotCall();
quint32 SnapshotWorld();

// False when result is no snapshot (a page the script did not run in).
bool ReadSnapshot(const QVariant& result, FrameSnapshot* snapshot);
// False when message is not a frame's report (a page's own console output).
bool ReadFrameReport(const QString& message, FrameSnapshot* snapshot);

}  // namespace browser
