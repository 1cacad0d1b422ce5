/*
 * Builds the text of stack frames for exceptions. Exception's constructor records its caller's
 * return address and calls CaptureStack, which passes each address from backtrace() to FrameLine.
 * FrameLine names an address by module, offset from the module base and demangled symbol, using
 * dladdr. ExceptionClassName asks this program's exceptions for their virtual ClassName and falls
 * back to the demangled RTTI name for other exceptions.
 */
#include "common/errors.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace zv {

namespace {

std::string Demangle(const char* name) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so the unique_ptr frees it with std::free; on
  // a nonzero status the mangled name is returned unchanged.
  std::unique_ptr<char, decltype(&std::free)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                &std::free);
  return (status == 0 && d) ? std::string(d.get()) : std::string(name);
}

std::string FrameLine(void* addr) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "[%016llX]", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(addr)));
  std::string line = buf;
  Dl_info info{};
  if (dladdr(addr, &info) && info.dli_fname) {
    const char* module = info.dli_fname;
    if (const char* slash = std::strrchr(module, '/')) module = slash + 1;
    uintptr_t base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    std::snprintf(buf, sizeof buf, " +%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(addr) - base));
    line += std::string(" ") + module + buf;
    if (info.dli_sname) {
      uintptr_t sym = reinterpret_cast<uintptr_t>(info.dli_saddr);
      std::snprintf(buf, sizeof buf, " + 0x%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(addr) - sym));
      line += " " + Demangle(info.dli_sname) + buf;
    }
  }
  return line;
}

}  // namespace

std::vector<std::string> CaptureStack(int skip) {
  void* frames[64];
  int n = backtrace(frames, 64);
  std::vector<std::string> lines;
  // Starting at skip + 1 leaves out CaptureStack's own frame; the constructor passes 1 to drop
  // itself as well.
  for (int i = skip + 1; i < n; ++i) lines.push_back(FrameLine(frames[i]));
  return lines;
}

Exception::Exception(std::string message)
    : FMessage(std::move(message)), FAddress(__builtin_return_address(0)), FStack(CaptureStack(1)) {}

std::string ExceptionClassName(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->ClassName();
  return Demangle(typeid(e).name());
}

}  // namespace zv
