// A platform file that calls up into the displays, as the emulated keyboard
// once wrote the screenshots itself.
namespace mirelok::host {

bool WriteScreenshot(const char* path);

bool ScreenshotFromThePlatform() {
  return WriteScreenshot("screen.png");
}

}  // namespace mirelok::host
