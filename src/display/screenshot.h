// PNG screenshots of the emulated screen, taken at each key wait for
// --screenshot: the host program installs WriteScreenshot as the platform's
// screenshot hook (Host::writeScreenshot).
#pragma once

namespace mirelok::host {

// Writes the current screen as a PNG file; false on failure.
bool WriteScreenshot(const char* path);

}  // namespace mirelok::host
