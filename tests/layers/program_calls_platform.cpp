// A program file that calls into the platform past platform/dos.h, to warn
// on the host's standard error itself.
namespace mirelok::host {

void Warn(const char* format, ...);

}  // namespace mirelok::host

namespace mirelok {

void WarnFromTheProgram() {
  host::Warn("from the program");
}

}  // namespace mirelok
