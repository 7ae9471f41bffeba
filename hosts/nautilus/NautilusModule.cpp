// The Nautilus 43 module: an info provider (emblems from the host core's
// record) and a menu provider (the product's submenu from its cache). All of
// it runs on Nautilus's main loop; nothing here waits on the extension.
#include <gtk/gtk.h>

#include "vokhost/AlertDialog.h"
#include "vokhost/ModuleGlue.h"

// The module's three entry points are declared here without C linkage.
extern "C" {
#include <nautilus-extension.h>
}

namespace {

// Fits the shared HostModule to Nautilus's extension API: this struct supplies the types and calls
// the template is instantiated with. Nautilus enters through the exported functions: initialize
// registers the provider type and loads g_host, list_types hands the type over, and shutdown
// unloads the host. Provider objects keep no data of their own; they report their creation and end
// to the one g_host and pass it the requests for emblems and menus.
struct Nautilus {
    using Provider = NautilusMenuProvider;
    using FileInfo = NautilusFileInfo;
    using MenuItem = NautilusMenuItem;
    using Menu = NautilusMenu;
    // Asks for menus on every selection change.
    static constexpr bool kAsksAsMenuOpens = false;
    // Gives a new reference, which the caller has to release; so does lookup.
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
    static void addEmblem(FileInfo* f, const char* name) { nautilus_file_info_add_emblem(f, name); }
    static void showAlert(const vokhost::AlertDescription& alert, std::function<void()> dismissed) {
        vokhost::showAlertDialog<destroy>(alert, std::move(dismissed));
    }
    // GTK 4 closes a toplevel with gtk_window_destroy; the dialog code takes the call as a
    // template argument.
    static void destroy(GtkWidget* w) { gtk_window_destroy(GTK_WINDOW(w)); }
};

vokhost::HostModule<Nautilus> g_host;
// Static, because list_types hands out its address; filled at load, when the type gets its id.
GType g_types[1];

}  // namespace

extern "C" {

// The parent struct has to come first, so that a pointer to the instance is also a valid GObject
// pointer.
typedef struct {
    GObject parent;
} VokNautilusProvider;
typedef struct {
    GObjectClass parent;
} VokNautilusProviderClass;

static void vok_nautilus_provider_info_init(NautilusInfoProviderInterface* iface);
static void vok_nautilus_provider_menu_init(NautilusMenuProviderInterface* iface);

// A dynamic type belongs to the GTypeModule it is registered with. The macro refers to both
// interface init functions, hence their declarations above.
G_DEFINE_DYNAMIC_TYPE_EXTENDED(VokNautilusProvider, vok_nautilus_provider, G_TYPE_OBJECT, 0,
                               G_IMPLEMENT_INTERFACE_DYNAMIC(NAUTILUS_TYPE_INFO_PROVIDER,
                                                             vok_nautilus_provider_info_init)
                                   G_IMPLEMENT_INTERFACE_DYNAMIC(NAUTILUS_TYPE_MENU_PROVIDER,
                                                                 vok_nautilus_provider_menu_init))

static void vok_nautilus_provider_init(VokNautilusProvider* self) {
    g_host.providerCreated(NAUTILUS_MENU_PROVIDER(self));
}

static void vok_nautilus_provider_finalize(GObject* object) {
    // Told before the parent's finalize, while the object can still be cast and compared.
    g_host.providerGone(NAUTILUS_MENU_PROVIDER(object));
    G_OBJECT_CLASS(vok_nautilus_provider_parent_class)->finalize(object);
}

static void vok_nautilus_provider_class_init(VokNautilusProviderClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = vok_nautilus_provider_finalize;
}

// Empty, but the dynamic type macro refers to it by name.
static void vok_nautilus_provider_class_finalize(VokNautilusProviderClass*) {}

static NautilusOperationResult update_file_info(NautilusInfoProvider*, NautilusFileInfo* file, GClosure*,
                                                NautilusOperationHandle**) {
    g_host.emblem(file);
    // The emblem is settled within the call, so no operation handle is set and cancel_update has
    // nothing to stop.
    return NAUTILUS_OPERATION_COMPLETE;
}

static void cancel_update(NautilusInfoProvider*, NautilusOperationHandle*) {}

static void vok_nautilus_provider_info_init(NautilusInfoProviderInterface* iface) {
    iface->update_file_info = update_file_info;
    iface->cancel_update = cancel_update;
}

static GList* get_file_items(NautilusMenuProvider*, GList* files) { return g_host.fileItems(files); }

// The folder is not passed on: the host answers for the background as such.
static GList* get_background_items(NautilusMenuProvider*, NautilusFileInfo*) { return g_host.backgroundItems(); }

static void vok_nautilus_provider_menu_init(NautilusMenuProviderInterface* iface) {
    iface->get_file_items = get_file_items;
    iface->get_background_items = get_background_items;
}

G_MODULE_EXPORT void nautilus_module_initialize(GTypeModule* module) {
    vok_nautilus_provider_register_type(module);
    // Valid only after the registration above; before it the id is still 0.
    g_types[0] = vok_nautilus_provider_get_type();
    g_host.load("nautilus", reinterpret_cast<const void*>(&nautilus_module_initialize));
}

G_MODULE_EXPORT void nautilus_module_shutdown(void) { g_host.unload(); }

G_MODULE_EXPORT void nautilus_module_list_types(const GType** types, int* num_types) {
    *types = g_types;
    *num_types = G_N_ELEMENTS(g_types);
}

}  // extern "C"
