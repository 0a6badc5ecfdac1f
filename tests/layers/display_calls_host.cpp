// A display file that calls up into the host, to pick another display.
#include <memory>
#include <string>

#include "platform/display.h"
#include "platform/options.h"

namespace mirelok::host {

std::unique_ptr<Display> MakeDisplay(const Options& options, std::string& error);

bool DisplayFromADisplay() {
  std::string error;
  return MakeDisplay(Options{}, error) != nullptr;
}

}  // namespace mirelok::host
