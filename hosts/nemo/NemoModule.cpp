// The Nemo 5.6 module: Caja's providers under Nemo's names (the same
// lineage), without a toolbar item, and with the name and description Nemo's
// plug-in list shows. All of it runs on Nemo's main loop; nothing here waits
// on the extension.
#include <gtk/gtk.h>
#include <libnemo-extension/nemo-extension-types.h>
#include <libnemo-extension/nemo-file-info.h>
#include <libnemo-extension/nemo-info-provider.h>
#include <libnemo-extension/nemo-menu-provider.h>
#include <libnemo-extension/nemo-name-and-desc-provider.h>

#include "vokhost/AlertDialog.h"
#include "vokhost/ModuleGlue.h"

namespace {

// Fits the shared HostModule to Nemo's extension API through the types and static calls of this
// struct. Nemo loads the module through initialize, which registers one provider type and then
// loads g_host, learns of the type from list_types, and ends with shutdown. That one type
// implements three interfaces: the info and menu ones forward to g_host, while the name and
// description are answered here without it. Provider objects hold no data of their own, so what
// they share lives in g_host.
struct Nemo {
    using Provider = NemoMenuProvider;
    using FileInfo = NemoFileInfo;
    using MenuItem = NemoMenuItem;
    using Menu = NemoMenu;
    // Asks for extension menus only as it opens a context menu, and not
    // again when told they changed.
    static constexpr bool kAsksAsMenuOpens = true;
    // The reference returned is new and has to be released by the caller, as is the one from
    // lookup.
    static GFile* location(FileInfo* f) { return nemo_file_info_get_location(f); }
    static FileInfo* lookup(GFile* f) { return nemo_file_info_lookup(f); }
    static void invalidate(FileInfo* f) { nemo_file_info_invalidate_extension_info(f); }
    static void emitItemsUpdated(Provider* p) { nemo_menu_provider_emit_items_updated_signal(p); }
    static MenuItem* newItem(const char* name, const char* label, const char* tip, const char* icon) {
        return nemo_menu_item_new(name, label, tip, icon);
    }
    static Menu* newMenu() { return nemo_menu_new(); }
    static void append(Menu* m, MenuItem* i) { nemo_menu_append_item(m, i); }
    static void setSubmenu(MenuItem* i, Menu* m) { nemo_menu_item_set_submenu(i, m); }
    static void addEmblem(FileInfo* f, const char* name) { nemo_file_info_add_emblem(f, name); }
    static void showAlert(const vokhost::AlertDescription& alert, std::function<void()> dismissed) {
        // Nemo runs on GTK 3, so the dialog comes from the GTK 3 variant.
        vokhost::showGtk3AlertDialog(alert, std::move(dismissed));
    }
};

vokhost::HostModule<Nemo> g_host;
// Lent to Nemo by list_types, so it has to outlive that call; the entry is set in
// nemo_module_initialize.
GType g_types[1];

}  // namespace

extern "C" {

// GObject casts rely on the parent being the first member, here and in the class struct.
typedef struct {
    GObject parent;
} VokNemoProvider;
typedef struct {
    GObjectClass parent;
} VokNemoProviderClass;

// Declared ahead because the type macro below names them; each fills one interface's function
// table.
static void vok_nemo_provider_info_init(NemoInfoProviderIface* iface);
static void vok_nemo_provider_menu_init(NemoMenuProviderIface* iface);
static void vok_nemo_provider_name_init(NemoNameAndDescProviderIface* iface);

G_DEFINE_DYNAMIC_TYPE_EXTENDED(VokNemoProvider, vok_nemo_provider, G_TYPE_OBJECT, 0,
                               G_IMPLEMENT_INTERFACE_DYNAMIC(NEMO_TYPE_INFO_PROVIDER, vok_nemo_provider_info_init)
                                   G_IMPLEMENT_INTERFACE_DYNAMIC(NEMO_TYPE_MENU_PROVIDER, vok_nemo_provider_menu_init)
                                       G_IMPLEMENT_INTERFACE_DYNAMIC(NEMO_TYPE_NAME_AND_DESC_PROVIDER,
                                                                     vok_nemo_provider_name_init))

static void vok_nemo_provider_init(VokNemoProvider* self) { g_host.providerCreated(NEMO_MENU_PROVIDER(self)); }

static void vok_nemo_provider_finalize(GObject* object) {
    // The host has to drop the provider before the parent's finalize ends the object, or it could
    // later signal menu changes on freed memory.
    g_host.providerGone(NEMO_MENU_PROVIDER(object));
    G_OBJECT_CLASS(vok_nemo_provider_parent_class)->finalize(object);
}

static void vok_nemo_provider_class_init(VokNemoProviderClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = vok_nemo_provider_finalize;
}

// Nothing to undo, yet the macro for dynamic types needs the function to exist.
static void vok_nemo_provider_class_finalize(VokNemoProviderClass*) {}

static NemoOperationResult update_file_info(NemoInfoProvider*, NemoFileInfo* file, GClosure*, NemoOperationHandle**) {
    g_host.emblem(file);
    // Complete means Nemo waits for no later answer: the handle stays unset, and cancel_update can
    // be empty. A badge that arrives afterwards needs the file's extension info invalidated, so
    // that Nemo asks again.
    return NEMO_OPERATION_COMPLETE;
}

static void cancel_update(NemoInfoProvider*, NemoOperationHandle*) {}

static void vok_nemo_provider_info_init(NemoInfoProviderIface* iface) {
    iface->update_file_info = update_file_info;
    iface->cancel_update = cancel_update;
}

// Nemo also passes a widget, which the host has no use for; only the selected files go on.
static GList* get_file_items(NemoMenuProvider*, GtkWidget*, GList* files) { return g_host.fileItems(files); }

static GList* get_background_items(NemoMenuProvider*, GtkWidget*, NemoFileInfo*) { return g_host.backgroundItems(); }

static void vok_nemo_provider_menu_init(NemoMenuProviderIface* iface) {
    iface->get_file_items = get_file_items;
    iface->get_background_items = get_background_items;
}

// Nemo's plug-in list ("Edit > Plugins") shows "name:::description".
static GList* get_name_and_desc(NemoNameAndDescProvider*) {
    // List and string are both newly allocated, so no static text is handed out. Split at ":::",
    // the name is "Vantrel Oskel" and the rest is the description.
    return g_list_append(nullptr, g_strdup("Vantrel Oskel:::Backup badges and the Vantrel Oskel menu"));
}

static void vok_nemo_provider_name_init(NemoNameAndDescProviderIface* iface) {
    iface->get_name_and_desc = get_name_and_desc;
}

G_MODULE_EXPORT void nemo_module_initialize(GTypeModule* module) {
    // Has to come first: the type's id, read on the next line, is assigned by this registration.
    vok_nemo_provider_register_type(module);
    g_types[0] = vok_nemo_provider_get_type();
    // Its own address gives the host a point inside this library rather than inside Nemo.
    g_host.load("nemo", reinterpret_cast<const void*>(&nemo_module_initialize));
}

G_MODULE_EXPORT void nemo_module_shutdown(void) { g_host.unload(); }

G_MODULE_EXPORT void nemo_module_list_types(const GType** types, int* num_types) {
    *types = g_types;
    *num_types = G_N_ELEMENTS(g_types);
}

}  // extern "C"
