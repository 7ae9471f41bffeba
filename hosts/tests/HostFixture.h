// The host core against the scripted fake extension (fake_extension.py): a
// file manager that records what the core asks of it, a control socket to
// steer the fake, and waits that turn the GLib main loop until something
// happened or a deadline passed.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "vokhost/HostCore.h"

namespace vokhost::testing {

using json = nlohmann::json;

class RecordingFileManager : public FileManager {
public:
    void invalidate(const std::string& path) override { invalidated.push_back(path); }
    bool holds(const std::string& path) override { return !gone.count(path); }
    void menusChanged() override { ++menuChanges; }
    void showAlert(const AlertDescription& alert, std::function<void()> dismissed) override {
        alerts.push_back(alert);
        dismiss = std::move(dismissed);
    }
    std::vector<std::string> invalidated;
    std::set<std::string> gone;
    int menuChanges = 0;
    std::vector<AlertDescription> alerts;
    std::function<void()> dismiss;
};

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    HostOptions options();
    // Starts the host and waits for the fake to report in.
    void start();
    // What a real extension says first: hello, the three badge images, the
    // observed directories.
    void greet(const json& directories = json::array({"/"}));
    // Sends a command to the current fake and waits for its acknowledgement.
    void tell(const json& command);
    void send(const json& message) { tell({{"send", message}}); }
    // Sends a command without waiting: one after which the fake may be ended.
    void post(const json& command);
    // Waits for the fake started after the current one.
    void awaitRestart();

    // Turns the main loop until `done` holds; false after `seconds`.
    bool runUntil(const std::function<bool()>& done, double seconds = 30);
    // Turns the main loop until the core has nothing queued and the fake has
    // answered everything sent so far.
    void settle();

    // The calls the fake received (in order), of one type when given.
    std::vector<json> calls(const std::string& type = "") const;
    bool logged(const std::string& text) const;
    bool invalidated(const std::string& path) const;

    RecordingFileManager fm;
    std::unique_ptr<HostCore> host;
    std::vector<std::string> log;
    std::vector<json> received;  // everything the fake reported

private:
    void pump(int ms);
    std::string _dir, _socketPath;
    int _listen = -1;
    int _control = -1;
    std::string _buf;
    int _fakes = 0;
};

}  // namespace vokhost::testing
