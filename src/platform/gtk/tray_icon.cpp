#include "platform/gtk/tray_icon.hpp"

#include <glib/gstdio.h>

#include "platform/gtk/indicator_library.hpp"

namespace havenor::platform {

namespace {

constexpr const char* icon_name = "havenor-tray";
// A name ending in "-symbolic" asks the status-icon host to draw the icon in its foreground colour.
constexpr const char* template_icon_name = "havenor-tray-symbolic";

// Decodes the PNG bytes, so that an icon the tray could not draw fails here rather than later; gives its size.
std::expected<std::pair<int, int>, std::string> decode_png(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::unexpected(std::string("no PNG loader"));
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error) &&
            gdk_pixbuf_loader_close(loader, &error) && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
  if (!ok && !error) gdk_pixbuf_loader_close(loader, nullptr);
  std::string message = error ? error->message : "the tray icon is not a PNG image";
  if (error) g_error_free(error);
  std::pair<int, int> size;
  if (ok) {
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    size = {gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
  }
  g_object_unref(loader);
  if (!ok) return std::unexpected("the tray icon cannot be decoded: " + message);
  return size;
}

// A template icon as a symbolic SVG: one rect masked by the PNG's alpha. Hosts recolour the rect in the panel's
// foreground colour, so only the alpha channel of the picture counts, as a template image asks.
std::string template_svg(const std::string& png, std::pair<int, int> size) {
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
  const std::string box = "width=\"" + std::to_string(size.first) + "\" height=\"" + std::to_string(size.second) + "\"";
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" " + box +
                    " viewBox=\"0 0 " + std::to_string(size.first) + " " + std::to_string(size.second) + "\">\n"
                    "<mask id=\"shape\" mask-type=\"alpha\"><image " + box + " xlink:href=\"data:image/png;base64," +
                    base64 + "\"/></mask>\n"
                    "<rect " + box + " mask=\"url(#shape)\"/>\n"
                    "</svg>\n";
  g_free(base64);
  return svg;
}

}  // namespace

std::expected<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(
    const std::string& id, const TraySpec& tray_spec, std::function<void(const std::string&)> on_item) {
  auto size = decode_png(tray_spec.icon_png);
  if (!size) return std::unexpected(size.error());
  std::unique_ptr<TrayIcon> tray(new TrayIcon());
  tray->on_item_ = std::move(on_item);

  GError* error = nullptr;
  gchar* dir = g_dir_make_tmp("havenor-tray-XXXXXX", &error);
  if (!dir) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return std::unexpected("cannot make the tray icon's folder: " + message);
  }
  tray->icon_dir_ = dir;
  g_free(dir);
  const char* name = tray_spec.icon_is_template ? template_icon_name : icon_name;
  // A template icon goes both as GTK's symbolic PNG (black, the shape in its alpha) and as the SVG. GTK prefers the
  // PNG form and recolours it alike, so GTK hosts, and the XEmbed fallback that draws in this process while the
  // first page loads, need no SVG renderer (about 7 MiB and 25 ms of start-up); other hosts take the SVG.
  std::vector<std::pair<std::string, std::string>> files;
  if (tray_spec.icon_is_template) {
    files.emplace_back(std::string(name) + ".symbolic.png", tray_spec.icon_png);
    files.emplace_back(std::string(name) + ".svg", template_svg(tray_spec.icon_png, *size));
  } else {
    files.emplace_back(std::string(name) + ".png", tray_spec.icon_png);
  }
  for (const auto& [file, contents] : files) {
    std::string path = tray->icon_dir_ + "/" + file;
    if (!g_file_set_contents(path.c_str(), contents.data(), static_cast<gssize>(contents.size()), &error)) {
      std::string message = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      return std::unexpected("cannot write the tray icon: " + message);
    }
    tray->icon_files_.push_back(std::move(path));
  }

  tray->menu_ = gtk_menu_new();
  g_object_ref_sink(tray->menu_);
  for (const auto& item : tray_spec.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    // The id travels with the item, owned by it.
    g_object_set_data_full(G_OBJECT(entry), "havenor-item-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer self) {
                       auto* t = static_cast<TrayIcon*>(self);
                       const char* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(chosen),
                                                                                        "havenor-item-id"));
                       if (t->on_item_ && item_id) t->on_item_(item_id);
                     }),
                     tray.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), entry);
  }
  gtk_widget_show_all(tray->menu_);

  auto library = indicator_library();
  if (!library) return std::unexpected(library.error());
  tray->library_ = *library;
  tray->indicator_ = tray->library_->new_with_path(id.c_str(), name, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                   tray->icon_dir_.c_str());
  if (!tray->indicator_) return std::unexpected(std::string("cannot create the tray icon"));
  tray->library_->set_menu(tray->indicator_, GTK_MENU(tray->menu_));
  tray->library_->set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

TrayIcon::~TrayIcon() {
  if (indicator_) {
    library_->set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  remove_icon_folder();
}

void TrayIcon::remove_icon_folder() noexcept {
  for (const auto& file : icon_files_) g_remove(file.c_str());
  icon_files_.clear();
  if (!icon_dir_.empty()) g_rmdir(icon_dir_.c_str());
  icon_dir_.clear();
}

}  // namespace havenor::platform
