// A stand-in extension for vok-finder's tests: the platform's real host
// connection around a scripted principal object, so vok-finder is tested
// without the agent. Behaviour by item name:
//   "*prot*" -> Protected, "*mod*" -> Modified, a directory -> Folder Protected;
//   a menu for a path containing "slow" is held up as by a stuck agent: 3 s,
//   or with FAKE_CONTROL until a file "answer" appears there (the file
//   "asked" is made when the menu is asked for);
//   one item gets "Check Protection..." and a disabled "On-demand backup",
//   none or several "Start Restore Wizard..." (as the real extension);
//   checkProtection: alerts "<path> is PROTECTED".
// Environment: FAKE_OBSERVE=none observes nothing; FAKE_CONTROL=DIR: a file
// appearing there stops observing ("withdraw"), starts again ("publish") or
// turns every Protected badge given into Modified ("flip"), each removed
// once seen; FAKE_ACCENTED=1 gives the menu titles with accented letters;
// FAKE_EXIT=N exits with N before talking to the host; FAKE_HOLD_BADGES=1
// holds every badge request as a stuck agent would, until the file "answer"
// appears in FAKE_CONTROL (a minute at most).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "platform/HostConnection.h"
#include "platform/Platform.h"

namespace {

class FakePrincipal : public FIFinderSync {
public:
    FakePrincipal() {
        auto& c = FIFinderSyncController::defaultController();
        c.setBadgeImage(nullptr, "Folder Protected", "Parprot");
        c.setBadgeImage(nullptr, "Protected", "Protupd");
        c.setBadgeImage(nullptr, "Modified", "Protout");
        const char* observe = std::getenv("FAKE_OBSERVE");
        if (!observe || std::string(observe) != "none")
            c.setDirectoryURLs(std::set<NSURL>{NSURL::fileURLWithPath("/")});
        if (const char* control = std::getenv("FAKE_CONTROL")) {
            _controlDir = control;
            _control = NSTimer::scheduledTimerWithTimeInterval(0.05, true, [this](NSTimer&) {
                auto& c = FIFinderSyncController::defaultController();
                if (seen("withdraw")) c.setDirectoryURLs(std::nullopt);
                if (seen("publish")) c.setDirectoryURLs(std::set<NSURL>{NSURL::fileURLWithPath("/")});
                if (seen("flip"))
                    for (auto& [url, id] : _given)
                        if (id == "Protupd") {
                            id = "Protout";
                            c.setBadgeIdentifier(id, url);
                        }
            });
        }
        registerAction("startRestoreWizard:", [](NSMenuItem*) {});
        registerAction("checkProtection:", [](NSMenuItem*) {
            auto sel = FIFinderSyncController::defaultController().selectedItemURLs();
            const std::string path = sel && !sel->empty() ? sel->front().path() : "";
            dispatch_async(dispatch_get_main_queue(), [path] {
                NSAlert alert;
                alert.setMessageText("Vantrel Oskel");
                alert.setInformativeText(path + " is PROTECTED");
                alert.addButtonWithTitle("OK");
                alert.runModal();
            });
        });
    }

    void requestBadgeIdentifierForURL(const NSURL& url) override {
        if (std::getenv("FAKE_HOLD_BADGES")) stall();
        const std::string name = url.lastPathComponent();
        struct stat st {};
        std::string id;
        if (name.find("prot") != std::string::npos)
            id = "Protupd";
        else if (name.find("mod") != std::string::npos)
            id = "Protout";
        else if (::stat(url.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            id = "Parprot";
        _given[url] = id;
        FIFinderSyncController::defaultController().setBadgeIdentifier(id, url);
    }

    std::shared_ptr<NSMenu> menuForMenuKind(FIMenuKind kind) override {
        auto sel = FIFinderSyncController::defaultController().selectedItemURLs();
        if (sel)
            for (const auto& u : *sel)
                if (u.path().find("slow") != std::string::npos) stall();
        if (kind == FIMenuKindContextualMenuForContainer) return std::make_shared<NSMenu>("");
        auto menu = NSMenu::menuWithTitle("Vantrel Oskel");
        if (!sel || sel->size() != 1) {
            menu->addItemWithTitle("Start Restore Wizard...", "startRestoreWizard:", "");
            return menu;
        }
        const bool accented = std::getenv("FAKE_ACCENTED") != nullptr;
        menu->addItemWithTitle(accented ? "V\xc3\xa9rifier la protection..." : "Check Protection...",
                               "checkProtection:", "");
        menu->addItemWithTitle(accented ? "Sauvegarde \xc3\xa0 la demande" : "On-demand backup", "onDemandBackup:", "")
            ->setEnabled(false);
        return menu;
    }

private:
    // Whether the control file NAME was there (it is removed).
    bool seen(const char* name) const { return ::unlink((_controlDir + "/" + name).c_str()) == 0; }

    void stall() const {
        if (_controlDir.empty()) {
            ::sleep(3);
            return;
        }
        ::close(::open((_controlDir + "/asked").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        // A minute at most, should the test never say.
        for (int i = 0; i < 6000 && !seen("answer"); ++i) ::usleep(10000);
    }

    std::string _controlDir;
    std::shared_ptr<NSTimer> _control;
    std::map<NSURL, std::string> _given;
};

}  // namespace

int main(int argc, char** argv) {
    if (const char* code = std::getenv("FAKE_EXIT")) return std::atoi(code);
    return platform::NSExtensionMain(argc, argv, [] { return std::make_unique<FakePrincipal>(); });
}
