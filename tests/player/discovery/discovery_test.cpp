#include "player/discovery/discovery.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quinlet::player::discovery {
namespace {

using namespace std::chrono_literals;

std::string id(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
    return buf;
}

ServiceResolved service(std::string full_name, std::string instance_id, std::string address = "10.0.0.5") {
    return {std::move(full_name),
            8443,
            {std::move(address)},
            {{"version", "1"}, {"scheme", "https"}, {"instanceId", std::move(instance_id)}}};
}

// What the fake responder does at each step.
struct Script {
    std::optional<std::string> start_error;
    std::optional<std::string> disable_error;
    std::optional<std::string> monitor_error;
    std::optional<std::string> browse_error;
    std::vector<ServiceEvent> events;
    std::vector<MonitorEvent> monitor_events;
    bool close_events = false;
    enum class Shutdown { Answers, Silent, Closes, Fails } shutdown = Shutdown::Answers;
    // Filled by the fake.
    int shutdowns = 0;
    std::vector<InterfaceKind> disabled;
};

class FakeResponder final : public MdnsResponder {
public:
    explicit FakeResponder(Script& script) : script_(script) {}

    std::expected<void, std::string> disable_interfaces(const std::vector<InterfaceKind>& kinds) override {
        if (script_.disable_error) return std::unexpected(*script_.disable_error);
        script_.disabled = kinds;
        return {};
    }
    std::expected<std::shared_ptr<Channel<MonitorEvent>>, std::string> monitor() override {
        if (script_.monitor_error) return std::unexpected(*script_.monitor_error);
        auto channel = std::make_shared<Channel<MonitorEvent>>();
        for (auto& e : script_.monitor_events) channel->send(e);
        return channel;
    }
    std::expected<std::shared_ptr<Channel<ServiceEvent>>, std::string> browse(std::string_view type) override {
        if (script_.browse_error) return std::unexpected(*script_.browse_error);
        EXPECT_EQ(type, "_quinlet._tcp.local.");
        auto channel = std::make_shared<Channel<ServiceEvent>>();
        for (auto& e : script_.events) channel->send(e);
        if (script_.close_events) channel->close();
        return channel;
    }
    std::expected<std::shared_ptr<Channel<ShutdownStatus>>, std::string> shutdown() override {
        ++script_.shutdowns;
        if (script_.shutdown == Script::Shutdown::Fails) return std::unexpected(std::string(daemon_shut_down));
        auto status = std::make_shared<Channel<ShutdownStatus>>();
        if (script_.shutdown == Script::Shutdown::Answers) status->send(ShutdownStatus{});
        if (script_.shutdown == Script::Shutdown::Closes) status->close();
        return status;
    }

private:
    Script& script_;
};

struct Run {
    std::expected<std::vector<model::DiscoveredRuntime>, DiscoveryError> result;
    std::string diagnostics;
};

Run run(Script& script, std::chrono::milliseconds window = 150ms) {
    std::ostringstream diagnostics;
    DiscoveryOptions options;
    options.window = window;
    options.wait_step = 20ms;
    options.shutdown_wait = 30ms;
    options.diagnostics = &diagnostics;
    options.start_responder = [&](std::uint16_t port) -> std::expected<std::unique_ptr<MdnsResponder>, std::string> {
        EXPECT_EQ(port, mdns_port);
        if (script.start_error) return std::unexpected(*script.start_error);
        return std::make_unique<FakeResponder>(script);
    };
    auto result = discover(options);
    return {std::move(result), diagnostics.str()};
}

TEST(Discover, ListsResolvedServicesAndForgetsRemovedOnes) {
    Script script;
    script.events = {
        SearchStarted{"_quinlet._tcp.local."},
        service("B._quinlet._tcp.local.", id(2), "10.0.0.2"),
        service("A._quinlet._tcp.local.", id(2), "10.0.0.1"),
        service("Gone._quinlet._tcp.local.", id(3)),
        ServiceRemoved{"_quinlet._tcp.local.", "Gone._quinlet._tcp.local."},
        // A later resolution of a name replaces the earlier one.
        service("C._quinlet._tcp.local.", id(1), "10.0.0.7"),
        service("C._quinlet._tcp.local.", id(1), "10.0.0.8"),
    };
    auto out = run(script);
    ASSERT_TRUE(out.result) << out.result.error().message;
    std::vector<model::DiscoveredRuntime> expected{
        {id(1), "C._quinlet._tcp.local.", {"https://10.0.0.8:8443"}},
        {id(2), "A._quinlet._tcp.local.", {"https://10.0.0.1:8443", "https://10.0.0.2:8443"}},
    };
    EXPECT_EQ(*out.result, expected);
    EXPECT_EQ(script.disabled, (std::vector{InterfaceKind::Ipv6, InterfaceKind::Ipv4Loopback}));
    EXPECT_EQ(script.shutdowns, 1);
    EXPECT_EQ(out.diagnostics, "");
}

TEST(Discover, Holds128NamesAndARemovalFreesAPlace) {
    Script script;
    auto name = [](int n) { return "S" + std::to_string(1000 + n) + "._quinlet._tcp.local."; };
    for (int n = 0; n < 128; ++n) script.events.push_back(service(name(n), id(n)));
    script.events.push_back(service(name(200), id(200)));  // no room: ignored
    script.events.push_back(service(name(0), id(500)));    // known name: replaces
    script.events.push_back(ServiceRemoved{"_quinlet._tcp.local.", name(1)});
    script.events.push_back(service(name(201), id(201)));  // takes the freed place
    auto out = run(script);
    ASSERT_TRUE(out.result);
    std::set<std::string> ids;
    for (const auto& r : *out.result) ids.insert(r.instance_id);
    EXPECT_EQ(ids.size(), 128u);
    EXPECT_TRUE(ids.contains(id(500)));
    EXPECT_TRUE(ids.contains(id(201)));
    EXPECT_FALSE(ids.contains(id(0)));
    EXPECT_FALSE(ids.contains(id(1)));
    EXPECT_FALSE(ids.contains(id(200)));
}

TEST(Discover, ReadsTxtKeysWithoutCase) {
    ServiceResolved s{"Lab._quinlet._tcp.local.",
                      8443,
                      {"10.0.0.5"},
                      {{"VERSION", "1"},
                       {"Scheme", "https"},
                       {"instanceid", id(4)},
                       {"NAME", "Lab One"},
                       {"name", "second, unused"}}};
    auto c = candidate_from(s);
    EXPECT_EQ(c.properties, (std::map<std::string, std::string>{
                                {"version", "1"}, {"scheme", "https"}, {"instanceId", id(4)}, {"name", "Lab One"}}));
    EXPECT_EQ(c.name, "Lab One");

    // No value, or a value that is not UTF-8, reads as the empty text.
    ServiceResolved odd{"X._quinlet._tcp.local.", 1, {}, {{"name", std::nullopt}, {"scheme", "\xff\xfe"}}};
    auto o = candidate_from(odd);
    EXPECT_EQ(o.properties, (std::map<std::string, std::string>{{"scheme", ""}, {"name", ""}}));
    EXPECT_EQ(o.name, "");
    ServiceResolved bare{"Y._quinlet._tcp.local.", 1, {}, {}};
    EXPECT_EQ(candidate_from(bare).name, "Y._quinlet._tcp.local.");
}

TEST(Discover, ErrorsAndTheirTexts) {
    struct Case {
        const char* what;
        void (*setup)(Script&);
        const char* message;
        int shutdowns;
    };
    const Case cases[] = {
        {"responder cannot start", [](Script& s) { s.start_error = "failed to bind UDP port 5353: denied"; },
         "start LAN discovery", 0},
        {"interfaces cannot be disabled", [](Script& s) { s.disable_error = "try again"; }, "try again", 1},
        {"monitor cannot open", [](Script& s) { s.monitor_error = "daemon has shut down"; }, "daemon has shut down", 1},
        {"browse fails", [](Script& s) { s.browse_error = "not a service type"; }, "not a service type", 1},
        {"responder error on the monitor",
         [](Script& s) {
             s.monitor_events = {ResponderNotice{"ignored"}, ResponderError{"failed to receive an mDNS packet"}};
         },
         "failed to receive an mDNS packet", 1},
        {"service channel closes",
         [](Script& s) {
             s.events = {service("A._quinlet._tcp.local.", id(1))};
             s.close_events = true;
         },
         "channel is empty and closed", 1},
    };
    for (const auto& c : cases) {
        Script script;
        c.setup(script);
        auto out = run(script);
        ASSERT_FALSE(out.result) << c.what;
        EXPECT_EQ(out.result.error().message, c.message) << c.what;
        EXPECT_EQ(script.shutdowns, c.shutdowns) << c.what;
    }
    Script script;
    script.start_error = "failed to bind UDP port 5353: denied";
    auto out = run(script);
    EXPECT_EQ(out.result.error().causes, (std::vector<std::string>{"failed to bind UDP port 5353: denied"}));
    DiscoveryOptions options;
    options.start_responder = [](std::uint16_t) -> std::expected<std::unique_ptr<MdnsResponder>, std::string> {
        return std::unexpected(std::string("cause"));
    };
    EXPECT_EQ(discover_runtimes(options).error(), "start LAN discovery");
}

TEST(Discover, ShutdownFailuresOnlyWriteALine) {
    struct Case {
        Script::Shutdown shutdown;
        const char* line;
    };
    const Case cases[] = {
        {Script::Shutdown::Answers, ""},
        {Script::Shutdown::Silent, "Runtime discovery shutdown failed: timed out waiting on a channel\n"},
        {Script::Shutdown::Closes, "Runtime discovery shutdown failed: channel is empty and closed\n"},
        {Script::Shutdown::Fails, "Runtime discovery shutdown failed: daemon has shut down\n"},
    };
    for (const auto& c : cases) {
        Script script;
        script.shutdown = c.shutdown;
        script.events = {service("A._quinlet._tcp.local.", id(1))};
        auto out = run(script, 60ms);
        ASSERT_TRUE(out.result);
        EXPECT_EQ(out.result->size(), 1u);
        EXPECT_EQ(out.diagnostics, c.line);
    }
}

}  // namespace
}  // namespace quinlet::player::discovery
