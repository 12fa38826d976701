#pragma once

// Shared helpers of the test suite.

#include <QByteArray>
#include <QString>

#include <functional>

namespace TestSupport {

// The repository's top folder (for committed fixtures and resources).
QString sourceDir();

// The bytes of a file; empty when it cannot be read.
QByteArray readBytes(const QString& path);

} // namespace TestSupport

// Runs the event loop until `done` holds (checked on a short tick) or `timeoutMs` pass; true
// when it holds. Never a sleep, never a processEvents loop.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Deletes the windows that closed for good, as the application's event loop does once the
// event that closed them has been handled.
void deleteClosedWindows();
