// What the Nautilus, Caja and Nemo modules share, written once over a traits
// type that names each file manager's types and calls (they are the same
// interfaces under three prefixes): the file manager as the host core sees it,
// the selection as paths, and the product's submenu built from a menu the
// extension answered.
#pragma once
#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vokhost/HostCore.h"

namespace vokhost {

// With $VOK_HOST_TRACE naming a file, one line per answer given to the file
// manager (emblems, menus, alerts) is appended there: what whole-system
// tests read back from the file manager itself.
void trace(const std::string& line);
inline bool tracing() { return g_getenv("VOK_HOST_TRACE") != nullptr; }
// "Title|on;Other|off" for a menu.
std::string describe(const MenuDescription& menu);

// The folder a module was loaded from (where `cmake --install` put its
// configuration), from the address of one of its symbols.
std::string moduleDirectory(const void* symbol);

template <typename T>
class GlueFileManager : public FileManager {
public:
    // The provider object whose items-updated signal makes the file manager
    // ask for menus again (null until the file manager created it).
    typename T::Provider* provider = nullptr;

    void invalidate(const std::string& path) override {
        if (auto* info = lookup(path)) {
            T::invalidate(info);
            g_object_unref(info);
        }
    }
    bool holds(const std::string& path) override {
        auto* info = lookup(path);
        if (info) g_object_unref(info);
        return info != nullptr;
    }
    void menusChanged() override {
        if (provider) T::emitItemsUpdated(provider);
    }
    void showAlert(const AlertDescription& alert, std::function<void()> dismissed) override {
        if (tracing()) trace("alert " + alert.informativeText);
        T::showAlert(alert, std::move(dismissed));
    }

private:
    // Only a file the file manager already has: looking up must not create one.
    static typename T::FileInfo* lookup(const std::string& path) {
        GFile* file = g_file_new_for_path(path.c_str());
        auto* info = T::lookup(file);
        g_object_unref(file);
        return info;
    }
};

// The local path of a file the file manager shows; "" for other locations.
template <typename T>
std::string pathOf(typename T::FileInfo* info) {
    GFile* location = T::location(info);
    if (!location) return {};
    gchar* path = g_file_get_path(location);
    g_object_unref(location);
    std::string out = path ? path : "";
    g_free(path);
    return out;
}

// The paths of a selection; nullopt when one of them is not a local file.
template <typename T>
std::optional<std::vector<std::string>> selectionOf(GList* files) {
    std::vector<std::string> paths;
    for (GList* l = files; l; l = l->next) {
        std::string p = pathOf<T>(static_cast<typename T::FileInfo*>(l->data));
        if (p.empty()) return std::nullopt;
        paths.push_back(std::move(p));
    }
    return paths;
}

// Answers the file manager's info query at once from the record.
template <typename T>
void addEmblem(HostCore& core, typename T::FileInfo* file) {
    const std::string path = pathOf<T>(file);
    if (path.empty()) return;
    const std::string emblem = core.emblemFor(path);
    if (tracing()) trace("emblem " + path + " " + (emblem.empty() ? "-" : emblem));
    if (!emblem.empty()) T::addEmblem(file, emblem.c_str());
}

struct Activation {
    HostCore* core;
    std::string selector;
    std::string title;
    std::vector<std::string> selection;
};

template <typename T>
typename T::MenuItem* menuItemFor(HostCore& core, const MenuItemDescription& entry, const std::string& name,
                                  const std::vector<std::string>& selection);

template <typename T>
typename T::Menu* submenuFor(HostCore& core, const MenuDescription& menu, const std::string& name,
                             const std::vector<std::string>& selection) {
    typename T::Menu* sub = T::newMenu();
    int i = 0;
    for (const auto& entry : menu.items) {
        typename T::MenuItem* item = menuItemFor<T>(core, entry, name + "::" + std::to_string(i++), selection);
        T::append(sub, item);
        g_object_unref(item);
    }
    return sub;
}

template <typename T>
typename T::MenuItem* menuItemFor(HostCore& core, const MenuItemDescription& entry, const std::string& name,
                                  const std::vector<std::string>& selection) {
    // A menu image is a themed icon like an emblem ("menuicon" -> "vok-menuicon").
    const std::string icon = emblemName(entry.image);
    // Caja insists on a tip; "" is the empty one.
    typename T::MenuItem* item =
        T::newItem(name.c_str(), entry.title.c_str(), "", icon.empty() ? nullptr : icon.c_str());
    g_object_set(item, "sensitive", entry.enabled ? TRUE : FALSE, nullptr);
    if (entry.submenu && !entry.submenu->items.empty()) {
        typename T::Menu* sub = submenuFor<T>(core, *entry.submenu, name, selection);
        T::setSubmenu(item, sub);
        g_object_unref(sub);
    }
    if (!entry.action.empty()) {
        auto* a = new Activation{&core, entry.action, entry.title, selection};
        g_signal_connect_data(
            item, "activate", G_CALLBACK(+[](typename T::MenuItem*, gpointer p) {
                auto* act = static_cast<Activation*>(p);
                act->core->activate(act->selector, act->title, act->selection);
            }),
            a, [](gpointer p, GClosure*) { delete static_cast<Activation*>(p); }, GConnectFlags(0));
    }
    return item;
}

// The one item the product adds to a context menu ("Vantrel Oskel", with the
// product's image, holding the entries), as every file manager shows it.
inline MenuItemDescription productEntry(const MenuDescription& menu, const std::string& name) {
    if (tracing()) trace("menu " + name + " " + describe(menu));
    MenuItemDescription top;
    top.title = menu.title;
    top.image = ImageDescription{"menuicon", ""};
    top.submenu = std::make_shared<MenuDescription>(menu);
    return top;
}

// The product's submenu as the file manager's item list; null when the
// extension gave no entries.
template <typename T>
GList* productItems(HostCore& core, const std::optional<MenuDescription>& menu, const std::string& name,
                    const std::vector<std::string>& selection) {
    if (!menu || menu->items.empty()) return nullptr;
    return g_list_append(nullptr, menuItemFor<T>(core, productEntry(*menu, name), name, selection));
}

// One module's state and the bodies of its provider calls: the host core
// and the file manager it serves, made when the file manager loads the
// module and gone when it unloads it.
template <typename T>
class HostModule {
public:
    void load(const char* fileManager, const void* symbol) {
        _fm = std::make_unique<GlueFileManager<T>>();
        _core = std::make_unique<HostCore>(*_fm, HostOptions::fromEnvironment(fileManager, moduleDirectory(symbol)));
        _core->start();
    }
    void unload() {
        _core.reset();
        _fm.reset();
    }
    void providerCreated(typename T::Provider* p) {
        if (_fm) _fm->provider = p;
    }
    void providerGone(typename T::Provider* p) {
        if (_fm && _fm->provider == p) _fm->provider = nullptr;
    }
    void emblem(typename T::FileInfo* file) {
        if (_core) addEmblem<T>(*_core, file);
    }
    GList* fileItems(GList* files) {
        if (!_core || !files) return nullptr;
        auto selection = selectionOf<T>(files);
        if (!selection) return nullptr;
        return productItems<T>(*_core, menu(0, *selection), "VantrelOskel::Items", *selection);
    }
    GList* backgroundItems() {
        if (!_core) return nullptr;
        return productItems<T>(*_core, menu(1, {}), "VantrelOskel::Background", {});
    }
    // The toolbar item, for a file manager that has one (Caja): shown as a
    // button, without its submenu, so a button that holds one entry (the
    // toolbar menu with nothing selected) performs it.
    GList* toolbarItems() {
        if (!_core) return nullptr;
        auto toolbar = _core->toolbar();
        auto menu = _core->menuFor(3, {});
        if (!toolbar || !menu || menu->items.empty()) return nullptr;
        MenuItemDescription button;
        button.title = toolbar->name;
        button.image = toolbar->image ? toolbar->image : ImageDescription{"menuicon", ""};
        button.submenu = std::make_shared<MenuDescription>(*menu);
        if (menu->items.size() == 1) {
            button.action = menu->items[0].action;
            button.enabled = menu->items[0].enabled;
        }
        if (tracing()) trace("toolbar " + toolbar->name + " " + describe(*menu));
        typename T::MenuItem* item = menuItemFor<T>(*_core, button, "VantrelOskel::Toolbar", {});
        g_object_set(item, "tip", toolbar->toolTip.c_str(), nullptr);
        return g_list_append(nullptr, item);
    }
    HostCore* core() { return _core.get(); }

private:
    // A file manager that asks for menus on every selection has the answer
    // cached by the time a menu opens; one that asks only as it opens one
    // (T::kAsksAsMenuOpens) waits a moment for it.
    std::optional<MenuDescription> menu(long kind, const std::vector<std::string>& selection) {
        return T::kAsksAsMenuOpens ? _core->menuWithin(kind, selection) : _core->menuFor(kind, selection);
    }

    std::unique_ptr<GlueFileManager<T>> _fm;
    std::unique_ptr<HostCore> _core;
};

}  // namespace vokhost
