#include "platform/gtk/indicator_library.hpp"

#include <dlfcn.h>

#include <system_error>
#include <thread>

namespace havenor::platform {

namespace {

template <typename Function>
bool resolve(void* handle, const char* name, Function& function, std::string& error) {
  function = reinterpret_cast<Function>(::dlsym(handle, name));
  if (!function) error = std::string("the tray library has no ") + name;
  return function != nullptr;
}

std::expected<IndicatorLibrary, std::string> load() {
  // The file name the build found, the one the program was compiled against.
  void* handle = ::dlopen(HAVENOR_INDICATOR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(std::string("cannot load the tray library: ") + ::dlerror());
  IndicatorLibrary library{};
  std::string error;
  if (!resolve(handle, "app_indicator_new_with_path", library.new_with_path, error) ||
      !resolve(handle, "app_indicator_set_menu", library.set_menu, error) ||
      !resolve(handle, "app_indicator_set_status", library.set_status, error)) {
    return std::unexpected(error);
  }
  return library;  // the handle stays open for the life of the process
}

}  // namespace

std::expected<const IndicatorLibrary*, std::string> indicator_library() {
  static const std::expected<IndicatorLibrary, std::string> loaded = load();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

void start_loading_indicator_library() noexcept {
  try {
    std::thread([] { (void)indicator_library(); }).detach();
  } catch (const std::system_error&) {
    // Nothing lost: the tray loads the library itself when it is built.
  }
}

}  // namespace havenor::platform
