// The Caja 1.26 module: the same providers as Nautilus's under Caja's names,
// plus the toolbar item. All of it runs on Caja's main loop; nothing here
// waits on the extension.
#include <gtk/gtk.h>
#include <libcaja-extension/caja-extension-types.h>
#include <libcaja-extension/caja-file-info.h>
#include <libcaja-extension/caja-info-provider.h>
#include <libcaja-extension/caja-menu-provider.h>

#include "vokhost/AlertDialog.h"
#include "vokhost/ModuleGlue.h"

namespace {

// The file manager's side of the shared host code, passed to HostModule as its template argument:
// type aliases and static forwards, with no state of its own.
struct Caja {
    using Provider = CajaMenuProvider;
    using FileInfo = CajaFileInfo;
    using MenuItem = CajaMenuItem;
    using Menu = CajaMenu;
    // Asks for menus on every selection change.
    static constexpr bool kAsksAsMenuOpens = false;
    // The caller receives its own reference to the GFile and has to release it.
    static GFile* location(FileInfo* f) { return caja_file_info_get_location(f); }
    // Gives null when Caja holds no such file, since a lookup does not create one.
    static FileInfo* lookup(GFile* f) { return caja_file_info_lookup(f); }
    static void invalidate(FileInfo* f) { caja_file_info_invalidate_extension_info(f); }
    static void emitItemsUpdated(Provider* p) { caja_menu_provider_emit_items_updated_signal(p); }
    static MenuItem* newItem(const char* name, const char* label, const char* tip, const char* icon) {
        return caja_menu_item_new(name, label, tip, icon);
    }
    static Menu* newMenu() { return caja_menu_new(); }
    static void append(Menu* m, MenuItem* i) { caja_menu_append_item(m, i); }
    static void setSubmenu(MenuItem* i, Menu* m) { caja_menu_item_set_submenu(i, m); }
    static void addEmblem(FileInfo* f, const char* name) { caja_file_info_add_emblem(f, name); }
    // Returns as soon as the dialog is presented; `dismissed` runs later from its response
    // handler, after the dialog is destroyed.
    static void showAlert(const vokhost::AlertDescription& alert, std::function<void()> dismissed) {
        vokhost::showGtk3AlertDialog(alert, std::move(dismissed));
    }
};

// The one host shared by every provider instance and all the callbacks below, which merely forward
// to it.
vokhost::HostModule<Caja> g_host;
// Static because caja_module_list_types() hands out a pointer to it that must outlast the call.
GType g_types[1];

}  // namespace

extern "C" {

// The parent struct has to stay the first member: GObject casts treat a pointer to the instance as
// a pointer to its parent.
typedef struct {
    GObject parent;
} VokCajaProvider;
typedef struct {
    GObjectClass parent;
} VokCajaProviderClass;

// Declared ahead because the type macro below refers to both before they are defined.
static void vok_caja_provider_info_init(CajaInfoProviderIface* iface);
static void vok_caja_provider_menu_init(CajaMenuProviderIface* iface);

// A dynamic type belongs to the GTypeModule that loads it. The macro also generates the register
// function, get_type and the parent class pointer used below.
G_DEFINE_DYNAMIC_TYPE_EXTENDED(VokCajaProvider, vok_caja_provider, G_TYPE_OBJECT, 0,
                               G_IMPLEMENT_INTERFACE_DYNAMIC(CAJA_TYPE_INFO_PROVIDER, vok_caja_provider_info_init)
                                   G_IMPLEMENT_INTERFACE_DYNAMIC(CAJA_TYPE_MENU_PROVIDER, vok_caja_provider_menu_init))

static void vok_caja_provider_init(VokCajaProvider* self) { g_host.providerCreated(CAJA_MENU_PROVIDER(self)); }

static void vok_caja_provider_finalize(GObject* object) {
    // The host lets go of the provider first, while the object is still valid; the parent's
    // finalize ends its life.
    g_host.providerGone(CAJA_MENU_PROVIDER(object));
    G_OBJECT_CLASS(vok_caja_provider_parent_class)->finalize(object);
}

static void vok_caja_provider_class_init(VokCajaProviderClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = vok_caja_provider_finalize;
}

// Empty, but the dynamic type macro declares this function and needs a definition.
static void vok_caja_provider_class_finalize(VokCajaProviderClass*) {}

// Answers on the spot with what the host has, so the closure and the handle for a later answer
// stay unused.
static CajaOperationResult update_file_info(CajaInfoProvider*, CajaFileInfo* file, GClosure*, CajaOperationHandle**) {
    g_host.emblem(file);
    return CAJA_OPERATION_COMPLETE;
}

// Nothing to cancel, as update_file_info never leaves an operation in progress.
static void cancel_update(CajaInfoProvider*, CajaOperationHandle*) {}

static void vok_caja_provider_info_init(CajaInfoProviderIface* iface) {
    iface->update_file_info = update_file_info;
    iface->cancel_update = cancel_update;
}

static GList* get_file_items(CajaMenuProvider*, GtkWidget*, GList* files) { return g_host.fileItems(files); }

// The folder Caja passes is ignored, here and for the toolbar; the host is asked without it.
static GList* get_background_items(CajaMenuProvider*, GtkWidget*, CajaFileInfo*) { return g_host.backgroundItems(); }

static GList* get_toolbar_items(CajaMenuProvider*, GtkWidget*, CajaFileInfo*) { return g_host.toolbarItems(); }

static void vok_caja_provider_menu_init(CajaMenuProviderIface* iface) {
    iface->get_file_items = get_file_items;
    iface->get_background_items = get_background_items;
    iface->get_toolbar_items = get_toolbar_items;
}

G_MODULE_EXPORT void caja_module_initialize(GTypeModule* module) {
    // Registration comes first: get_type only returns the id it stored, and the interface set-up
    // needs the module.
    vok_caja_provider_register_type(module);
    g_types[0] = vok_caja_provider_get_type();
    g_host.load("caja", reinterpret_cast<const void*>(&caja_module_initialize));
}

G_MODULE_EXPORT void caja_module_shutdown(void) { g_host.unload(); }

// Valid only after caja_module_initialize() has filled the array; before that the entry is 0. Caja
// gets a borrowed pointer and must not free it.
G_MODULE_EXPORT void caja_module_list_types(const GType** types, int* num_types) {
    *types = g_types;
    *num_types = G_N_ELEMENTS(g_types);
}

}  // extern "C"
