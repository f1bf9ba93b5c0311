// The update machinery's libraries (HTTP, signatures, archives, property lists) are not linked into the program:
// loading and relocating them, and what they pull in, cost start-up tens of milliseconds and several MiB before
// `main` although only an update check or an install needs them. The functions below stand in for the libraries'
// own: the first call of any of them loads all four, each call passes on to the real function.
// A function of these libraries that the program starts to use needs its line here (the link fails until it has one).
#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <plist/plist.h>
// Declared without the library's export attribute, which would keep the stand-ins below visible.
#define SODIUM_STATIC 1
#include <sodium.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

enum Library { curl_library, sodium_library, archive_library, plist_library };

// The file names the build found; the same ones the program was compiled against.
constexpr std::array<const char*, 4> library_files = {HAVENOR_CURL_LIBRARY, HAVENOR_SODIUM_LIBRARY,
                                                      HAVENOR_ARCHIVE_LIBRARY, HAVENOR_PLIST_LIBRARY};

[[noreturn]] void cannot_load(const char* what) {
  std::fprintf(stderr, "havenor-desktop: %s\n", what);
  std::fflush(nullptr);
  std::abort();
}

// All four at once, so the first update check, which changes nothing, is where a missing library shows.
const std::array<void*, 4>& handles() {
  static const std::array<void*, 4> opened = [] {
    std::array<void*, 4> h{};
    for (std::size_t i = 0; i < library_files.size(); ++i) {
      h[i] = ::dlopen(library_files[i], RTLD_NOW | RTLD_LOCAL);
      if (!h[i]) cannot_load(::dlerror());
    }
    return h;
  }();
  return opened;
}

template <typename Function>
Function real(Library library, const char* name) {
  void* symbol = ::dlsym(handles()[library], name);
  if (!symbol) cannot_load(::dlerror());
  return reinterpret_cast<Function>(symbol);
}

}  // namespace

// Each stand-in resolves its real function once (thread-safe static initialisation) and calls it. Stand-ins stay out
// of the program's exported symbols, so the libraries' calls among their own functions never come back here.
#define HAVENOR_HIDDEN __attribute__((visibility("hidden")))
#define HAVENOR_FORWARD(library, result, name, parameters, arguments)                   \
  extern "C" HAVENOR_HIDDEN result(name) parameters {                                  \
    static const auto function = real<result(*) parameters>(library, #name);           \
    return function arguments;                                                         \
  }

// ---- libcurl ----------------------------------------------------------------------------------------------------
HAVENOR_FORWARD(curl_library, CURLcode, curl_global_init, (long flags), (flags))
HAVENOR_FORWARD(curl_library, CURL*, curl_easy_init, (void), ())
HAVENOR_FORWARD(curl_library, void, curl_easy_cleanup, (CURL * handle), (handle))
HAVENOR_FORWARD(curl_library, CURLcode, curl_easy_perform, (CURL * handle), (handle))
HAVENOR_FORWARD(curl_library, CURLcode, curl_easy_pause, (CURL * handle, int bitmask), (handle, bitmask))
HAVENOR_FORWARD(curl_library, const char*, curl_easy_strerror, (CURLcode code), (code))
HAVENOR_FORWARD(curl_library, struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* text),
                (list, text))
HAVENOR_FORWARD(curl_library, void, curl_slist_free_all, (struct curl_slist * list), (list))
HAVENOR_FORWARD(curl_library, CURLU*, curl_url, (void), ())
HAVENOR_FORWARD(curl_library, void, curl_url_cleanup, (CURLU * url), (url))
HAVENOR_FORWARD(curl_library, CURLUcode, curl_url_set, (CURLU * url, CURLUPart part, const char* content, unsigned int flags),
                (url, part, content, flags))
HAVENOR_FORWARD(curl_library, const char*, curl_url_strerror, (CURLUcode code), (code))
HAVENOR_FORWARD(curl_library, CURLM*, curl_multi_init, (void), ())
HAVENOR_FORWARD(curl_library, CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi))
HAVENOR_FORWARD(curl_library, CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* handle), (multi, handle))
HAVENOR_FORWARD(curl_library, CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* handle), (multi, handle))
HAVENOR_FORWARD(curl_library, CURLMcode, curl_multi_perform, (CURLM * multi, int* running), (multi, running))
HAVENOR_FORWARD(curl_library, CURLMcode, curl_multi_poll,
                (CURLM * multi, struct curl_waitfd* extra, unsigned int count, int timeout_ms, int* ready),
                (multi, extra, count, timeout_ms, ready))
HAVENOR_FORWARD(curl_library, CURLMcode, curl_multi_wakeup, (CURLM * multi), (multi))
HAVENOR_FORWARD(curl_library, CURLMsg*, curl_multi_info_read, (CURLM * multi, int* left), (multi, left))
HAVENOR_FORWARD(curl_library, const char*, curl_multi_strerror, (CURLMcode code), (code))

// The two variadic calls take exactly one further argument, whose type the option's number range names. Their
// signatures are the library's, enumeration before the ellipsis included.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif
extern "C" HAVENOR_HIDDEN CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
  static const auto function = real<CURLcode (*)(CURL*, CURLoption, ...)>(curl_library, "curl_easy_setopt");
  va_list rest;
  va_start(rest, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = function(handle, option, va_arg(rest, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = function(handle, option, va_arg(rest, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    code = function(handle, option, va_arg(rest, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = function(handle, option, va_arg(rest, curl_off_t));
  } else {
    code = function(handle, option, va_arg(rest, void*));
  }
  va_end(rest);
  return code;
}

extern "C" HAVENOR_HIDDEN CURLcode(curl_easy_getinfo)(CURL* handle, CURLINFO info, ...) {
  static const auto function = real<CURLcode (*)(CURL*, CURLINFO, ...)>(curl_library, "curl_easy_getinfo");
  va_list rest;
  va_start(rest, info);
  CURLcode code = function(handle, info, va_arg(rest, void*));  // every kind of information comes back by pointer
  va_end(rest);
  return code;
}

// ---- libsodium --------------------------------------------------------------------------------------------------
HAVENOR_FORWARD(sodium_library, int, sodium_init, (void), ())
HAVENOR_FORWARD(sodium_library, int, crypto_sign_verify_detached,
                (const unsigned char* sig, const unsigned char* m, unsigned long long mlen, const unsigned char* pk),
                (sig, m, mlen, pk))
HAVENOR_FORWARD(sodium_library, int, crypto_generichash,
                (unsigned char* out, size_t outlen, const unsigned char* in, unsigned long long inlen,
                 const unsigned char* key, size_t keylen),
                (out, outlen, in, inlen, key, keylen))
HAVENOR_FORWARD(sodium_library, int, crypto_generichash_init,
                (crypto_generichash_state * state, const unsigned char* key, const size_t keylen,
                 const size_t outlen),
                (state, key, keylen, outlen))
HAVENOR_FORWARD(sodium_library, int, crypto_generichash_update,
                (crypto_generichash_state * state, const unsigned char* in, unsigned long long inlen),
                (state, in, inlen))
HAVENOR_FORWARD(sodium_library, int, crypto_generichash_final,
                (crypto_generichash_state * state, unsigned char* out, const size_t outlen), (state, out, outlen))

// ---- libarchive -------------------------------------------------------------------------------------------------
HAVENOR_FORWARD(archive_library, struct archive*, archive_read_new, (void), ())
HAVENOR_FORWARD(archive_library, int, archive_read_free, (struct archive * a), (a))
HAVENOR_FORWARD(archive_library, int, archive_read_support_filter_gzip, (struct archive * a), (a))
HAVENOR_FORWARD(archive_library, int, archive_read_support_format_tar, (struct archive * a), (a))
HAVENOR_FORWARD(archive_library, int, archive_read_open_memory, (struct archive * a, const void* buffer, size_t size),
                (a, buffer, size))
HAVENOR_FORWARD(archive_library, int, archive_read_next_header, (struct archive * a, struct archive_entry** entry),
                (a, entry))
HAVENOR_FORWARD(archive_library, int, archive_read_data_block,
                (struct archive * a, const void** buffer, size_t* size, la_int64_t* offset),
                (a, buffer, size, offset))
HAVENOR_FORWARD(archive_library, struct archive*, archive_write_disk_new, (void), ())
HAVENOR_FORWARD(archive_library, int, archive_write_disk_set_options, (struct archive * a, int flags), (a, flags))
HAVENOR_FORWARD(archive_library, int, archive_write_header, (struct archive * a, struct archive_entry* entry), (a, entry))
HAVENOR_FORWARD(archive_library, la_ssize_t, archive_write_data_block,
                (struct archive * a, const void* buffer, size_t size, la_int64_t offset), (a, buffer, size, offset))
HAVENOR_FORWARD(archive_library, int, archive_write_finish_entry, (struct archive * a), (a))
HAVENOR_FORWARD(archive_library, int, archive_write_close, (struct archive * a), (a))
HAVENOR_FORWARD(archive_library, int, archive_write_free, (struct archive * a), (a))
HAVENOR_FORWARD(archive_library, const char*, archive_error_string, (struct archive * a), (a))
HAVENOR_FORWARD(archive_library, const char*, archive_entry_pathname, (struct archive_entry * entry), (entry))
HAVENOR_FORWARD(archive_library, const char*, archive_entry_hardlink, (struct archive_entry * entry), (entry))
HAVENOR_FORWARD(archive_library, const char*, archive_entry_symlink, (struct archive_entry * entry), (entry))
HAVENOR_FORWARD(archive_library, la_int64_t, archive_entry_size, (struct archive_entry * entry), (entry))

// ---- libplist ---------------------------------------------------------------------------------------------------
HAVENOR_FORWARD(plist_library, void, plist_from_memory, (const char* data, uint32_t length, plist_t* plist),
                (data, length, plist))
HAVENOR_FORWARD(plist_library, plist_type, plist_get_node_type, (plist_t node), (node))
HAVENOR_FORWARD(plist_library, plist_t, plist_dict_get_item, (plist_t node, const char* key), (node, key))
HAVENOR_FORWARD(plist_library, void, plist_get_string_val, (plist_t node, char** value), (node, value))
HAVENOR_FORWARD(plist_library, void, plist_free, (plist_t plist), (plist))
