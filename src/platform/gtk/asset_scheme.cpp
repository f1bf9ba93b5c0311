#include "platform/gtk/asset_scheme.hpp"

#include "platform/gtk/page_bridge.hpp"

namespace havenor::platform {

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const AssetLookup*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Asset> asset;
  if (path && *assets) asset = (*assets)(path);
  if (!asset) {
    // The engine shows the message as markup on its error page: nothing of the address goes into it.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream owns its own copy, so the answer does not depend on the lookup's buffer.
  auto size = static_cast<gssize>(asset->bytes.size());
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  webkit_uri_scheme_request_finish(request, stream, size,
                                   asset->mime_type.empty() ? "application/octet-stream" : asset->mime_type.c_str());
  g_object_unref(stream);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetLookup* assets) {
  webkit_web_context_register_uri_scheme(context, asset_scheme, serve_asset, const_cast<AssetLookup*>(assets),
                                         nullptr);
}

std::string asset_url(const std::string& path) {
  std::string url = std::string(asset_scheme) + "://localhost";
  if (path.empty() || path.front() != '/') url += '/';
  return url + path;
}

}  // namespace havenor::platform
