#pragma once

#include <QDir>

// The folder for the files the message pages make for display (attachment thumbnails, copies of
// attachments opened from the conversation view, contact-card pictures): "temp" in the data
// folder, readable by the owner only. The shared temporary folder would let others read private
// pictures, or plant a file at a predictable name that would then be shown.
QDir g_privateTempDir();
