// The Nautilus 43 module: an info provider (emblems from the host core's
// record) and a menu provider (the product's submenu from its cache). All of
// it runs on Nautilus's main loop; nothing here waits on the extension.
#include <gtk/gtk.h>

#include "vokhost/ModuleGlue.h"

// The module's three entry points are declared here without C linkage.
extern "C" {
#include <nautilus-extension.h>
}

namespace {

struct Nautilus {
    using Provider = NautilusMenuProvider;
    using FileInfo = NautilusFileInfo;
    using MenuItem = NautilusMenuItem;
    using Menu = NautilusMenu;
    static GFile* location(FileInfo* f) { return nautilus_file_info_get_location(f); }
    static FileInfo* lookup(GFile* f) { return nautilus_file_info_lookup(f); }
    static void invalidate(FileInfo* f) { nautilus_file_info_invalidate_extension_info(f); }
    static void emitItemsUpdated(Provider* p) { nautilus_menu_provider_emit_items_updated_signal(p); }
    static MenuItem* newItem(const char* name, const char* label, const char* tip, const char* icon) {
        return nautilus_menu_item_new(name, label, tip, icon);
    }
    static Menu* newMenu() { return nautilus_menu_new(); }
    static void append(Menu* m, MenuItem* i) { nautilus_menu_append_item(m, i); }
    static void setSubmenu(MenuItem* i, Menu* m) { nautilus_menu_item_set_submenu(i, m); }
    // A GTK 4 message dialog over Nautilus's active window.
    static void showAlert(const vokhost::Alert& alert, std::function<void()> dismissed) {
        GtkWindow* parent = nullptr;
        GApplication* app = g_application_get_default();
        if (app && GTK_IS_APPLICATION(app)) parent = gtk_application_get_active_window(GTK_APPLICATION(app));
        const GtkMessageType type = alert.style == "critical"  ? GTK_MESSAGE_ERROR
                                    : alert.style == "warning" ? GTK_MESSAGE_WARNING
                                                               : GTK_MESSAGE_INFO;
        GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s",
                                              alert.messageText.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", alert.informativeText.c_str());
        gtk_window_set_title(GTK_WINDOW(d), alert.messageText.c_str());
        int i = 0;
        for (const auto& b : alert.buttons) gtk_dialog_add_button(GTK_DIALOG(d), b.c_str(), i++);
        if (alert.buttons.empty()) gtk_dialog_add_button(GTK_DIALOG(d), "OK", 0);
        auto* done = new std::function<void()>(std::move(dismissed));
        g_signal_connect_data(
            d, "response", G_CALLBACK(+[](GtkDialog* dialog, int, gpointer p) {
                gtk_window_destroy(GTK_WINDOW(dialog));
                (*static_cast<std::function<void()>*>(p))();
            }),
            done, [](gpointer p, GClosure*) { delete static_cast<std::function<void()>*>(p); }, GConnectFlags(0));
        gtk_window_present(GTK_WINDOW(d));
    }
};

vokhost::GlueFileManager<Nautilus>* g_fm = nullptr;
vokhost::HostCore* g_core = nullptr;
GType g_types[1];

}  // namespace

extern "C" {

typedef struct {
    GObject parent;
} VokNautilusProvider;
typedef struct {
    GObjectClass parent;
} VokNautilusProviderClass;

static void vok_nautilus_provider_info_init(NautilusInfoProviderInterface* iface);
static void vok_nautilus_provider_menu_init(NautilusMenuProviderInterface* iface);

G_DEFINE_DYNAMIC_TYPE_EXTENDED(VokNautilusProvider, vok_nautilus_provider, G_TYPE_OBJECT, 0,
                               G_IMPLEMENT_INTERFACE_DYNAMIC(NAUTILUS_TYPE_INFO_PROVIDER,
                                                             vok_nautilus_provider_info_init)
                                   G_IMPLEMENT_INTERFACE_DYNAMIC(NAUTILUS_TYPE_MENU_PROVIDER,
                                                                 vok_nautilus_provider_menu_init))

static void vok_nautilus_provider_init(VokNautilusProvider* self) {
    if (g_fm) g_fm->provider = NAUTILUS_MENU_PROVIDER(self);
}

static void vok_nautilus_provider_finalize(GObject* object) {
    if (g_fm && g_fm->provider == NAUTILUS_MENU_PROVIDER(object)) g_fm->provider = nullptr;
    G_OBJECT_CLASS(vok_nautilus_provider_parent_class)->finalize(object);
}

static void vok_nautilus_provider_class_init(VokNautilusProviderClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = vok_nautilus_provider_finalize;
}

static void vok_nautilus_provider_class_finalize(VokNautilusProviderClass*) {}

static NautilusOperationResult update_file_info(NautilusInfoProvider*, NautilusFileInfo* file, GClosure*,
                                                NautilusOperationHandle**) {
    if (!g_core) return NAUTILUS_OPERATION_COMPLETE;
    const std::string path = vokhost::pathOf<Nautilus>(file);
    if (path.empty()) return NAUTILUS_OPERATION_COMPLETE;
    const std::string emblem = g_core->emblemFor(path);
    if (vokhost::tracing()) vokhost::trace("emblem " + path + " " + (emblem.empty() ? "-" : emblem));
    if (!emblem.empty()) nautilus_file_info_add_emblem(file, emblem.c_str());
    return NAUTILUS_OPERATION_COMPLETE;
}

static void cancel_update(NautilusInfoProvider*, NautilusOperationHandle*) {}

static void vok_nautilus_provider_info_init(NautilusInfoProviderInterface* iface) {
    iface->update_file_info = update_file_info;
    iface->cancel_update = cancel_update;
}

static GList* get_file_items(NautilusMenuProvider*, GList* files) {
    if (!g_core || !files) return nullptr;
    auto selection = vokhost::selectionOf<Nautilus>(files);
    if (!selection) return nullptr;
    return vokhost::productItems<Nautilus>(*g_core, g_core->menuFor(0, *selection), "VantrelOskel::Items", *selection);
}

static GList* get_background_items(NautilusMenuProvider*, NautilusFileInfo*) {
    if (!g_core) return nullptr;
    return vokhost::productItems<Nautilus>(*g_core, g_core->menuFor(1, {}), "VantrelOskel::Background", {});
}

static void vok_nautilus_provider_menu_init(NautilusMenuProviderInterface* iface) {
    iface->get_file_items = get_file_items;
    iface->get_background_items = get_background_items;
}

G_MODULE_EXPORT void nautilus_module_initialize(GTypeModule* module) {
    vok_nautilus_provider_register_type(module);
    g_types[0] = vok_nautilus_provider_get_type();
    g_fm = new vokhost::GlueFileManager<Nautilus>();
    g_core = new vokhost::HostCore(
        *g_fm, vokhost::HostOptions::fromEnvironment(
                   "nautilus", vokhost::moduleDirectory(reinterpret_cast<const void*>(&nautilus_module_initialize))));
    g_core->start();
}

G_MODULE_EXPORT void nautilus_module_shutdown(void) {
    delete g_core;
    g_core = nullptr;
    delete g_fm;
    g_fm = nullptr;
}

G_MODULE_EXPORT void nautilus_module_list_types(const GType** types, int* num_types) {
    *types = g_types;
    *num_types = G_N_ELEMENTS(g_types);
}

}  // extern "C"
