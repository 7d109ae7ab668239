// The application context and the embedded web content table.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

#include "platform/files/whole_file.hpp"
#include "player/context/player_context.hpp"

namespace quinlet::player::context {
EmbeddedAssetTable fixture_asset_table();
EmbeddedTexts fixture_asset_table_texts();

namespace {

std::string read_fixture(const std::string& path) {
    return platform::read_whole_file(std::string(QUINLET_FIXTURE_DIST) + path).value_or(std::string{});
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string hash_source(const std::string& plain) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), digest);
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, sizeof digest);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

TEST(AppContext, PolicyTextIsExact) {
    EXPECT_EQ(content_security_policy(),
              "default-src 'self'; connect-src 'self' ipc: http://ipc.quinlet.localhost; img-src 'self' data:; "
              "style-src 'self' 'unsafe-inline'; script-src 'self'");
    auto context = create_app_context({}, {});
    EXPECT_EQ(context.config.content_security_policy, content_security_policy());
    EXPECT_EQ(context.config.identifier, "ai.halvo.quinlet.player");
    EXPECT_EQ(context.config.product_name, "Quinlet Player");
    EXPECT_EQ(context.config.version, "26.1020.453");
    const auto& version = context.package_info.version;
    EXPECT_EQ(std::vector<std::uint64_t>({version.major, version.minor, version.patch}),
              std::vector<std::uint64_t>({26, 1020, 453}));
}

TEST(AppContext, OwnPermissionsAndTheirGrants) {
    // Names of both kinds, out of order: the grants come in ascending byte order.
    const OwnCommand commands[] = {
        {"save_player_settings", CommandCaller::SettingsUi},
        {"player_bridge_call", CommandCaller::AnyPage},
        {"connect_runtime", CommandCaller::SettingsUi},
    };
    auto context = build_context_on_thread({}, commands);
    ASSERT_TRUE(context);
    const auto& app = context->manifests.at("__app-acl__");
    std::vector<std::string> permissions;
    for (const auto& [name, permission] : app.permissions) permissions.push_back(name);
    EXPECT_EQ(permissions, (std::vector<std::string>{"allow-connect-runtime", "allow-player-bridge-call",
                                                     "allow-save-player-settings", "deny-connect-runtime",
                                                     "deny-player-bridge-call", "deny-save-player-settings"}));
    EXPECT_EQ(app.permissions.at("allow-player-bridge-call").commands_allow,
              std::vector<std::string>{"player_bridge_call"});
    EXPECT_EQ(app.permissions.at("deny-connect-runtime").commands_deny, std::vector<std::string>{"connect_runtime"});
    // The shell's own groups, each named by core's default permission, resolve.
    const auto& core = context->manifests.at("core");
    ASSERT_TRUE(core.default_permission);
    for (const auto& group : core.default_permission->permissions) {
        SCOPED_TRACE(group);
        EXPECT_TRUE(context->manifests.contains(group.substr(0, group.rfind(':'))));
    }
    EXPECT_TRUE(context->manifests.contains("system-ui"));

    // The settings UI's commands, local pages in window "main" only; no page bridge.
    std::vector<std::string> granted;
    for (const auto& [command, grants] : context->resolved_grants) {
        granted.push_back(command);
        ASSERT_EQ(grants.size(), 1u);
        EXPECT_EQ(grants[0].context, platform::shell::ExecutionContext::Local);
        EXPECT_EQ(grants[0].window_patterns, std::vector<std::string>{context::main_window_label});
    }
    EXPECT_EQ(granted, (std::vector<std::string>{"connect_runtime", "save_player_settings"}));
    EXPECT_EQ(context->local_player.permissions,
              (std::vector<std::string>{"core:default", "allow-connect-runtime", "allow-save-player-settings"}));
}

TEST(AppContext, WindowIconIsTransparentAroundTheRings) {
    auto icon = draw_window_icon();
    EXPECT_EQ(icon[3], 0);                      // top-left corner
    EXPECT_EQ(icon[(16 * 16 - 1) * 4 + 3], 0);  // bottom-right corner
    int opaque = 0;
    for (std::size_t i = 3; i < icon.size(); i += 4) opaque += icon[i] == 255;
    EXPECT_GT(opaque, 20);
}

TEST(AppContext, WindowIconRingsInterlockAtEverySize) {
    // The rings cross at (5.64, 5.64) and (10.36, 10.36) of the 16-unit drawing: amber passes over at the upper
    // crossing, cyan at the lower; the corners stay transparent.
    const auto small = draw_window_icon();
    EXPECT_TRUE(std::equal(small.begin(), small.end(), draw_window_icon(16).rgba.begin()));
    for (int size : {16, 24, 32, 48, 64, 128}) {
        const auto icon = draw_window_icon(size);
        ASSERT_EQ(icon.rgba.size(), static_cast<std::size_t>(size * size * 4)) << size;
        auto rgba = [&](double x, double y) {
            const auto* p = &icon.rgba[(static_cast<int>(y * size / 16) * size + static_cast<int>(x * size / 16)) * 4];
            return std::array<int, 4>{p[0], p[1], p[2], p[3]};
        };
        EXPECT_EQ(rgba(5.64, 5.64), (std::array<int, 4>{0xf5, 0x9e, 0x0b, 255})) << size;
        EXPECT_EQ(rgba(10.36, 10.36), (std::array<int, 4>{0x06, 0xb6, 0xd4, 255})) << size;
        EXPECT_EQ(rgba(0, 0)[3], 0) << size;
        EXPECT_EQ(rgba(15.99, 15.99)[3], 0) << size;
    }
}

TEST(AssetTable, LookupDecompressesTheStoredBytes) {
    auto table = fixture_asset_table();
    const std::vector<std::string> served = {"/index.html", "/assets/index-standin.js", "/assets/index-standin.css",
                                             "/runtime-ai/player-ai.js"};
    for (const auto& path : served) {
        SCOPED_TRACE(path);
        auto plain = table.get(path);
        ASSERT_TRUE(plain);
        EXPECT_EQ(as_text(*plain), read_fixture(path));
    }
    EXPECT_FALSE(table.get("/missing.js"));
    EXPECT_FALSE(table.get("index.html"));  // keys begin with "/"
    std::vector<std::string> entries;
    for (const auto& entry : table.entries()) entries.emplace_back(entry.path);
    std::ranges::sort(entries);
    auto sorted_served = served;
    std::ranges::sort(sorted_served);
    EXPECT_EQ(entries, sorted_served);
    EXPECT_EQ(fixture_asset_table_texts().player_ai_script, read_fixture("/runtime-ai/player-ai.js"));
    EXPECT_EQ(fixture_asset_table_texts().page_bridge_script, read_fixture("/page-bridge.js"));
    EXPECT_EQ(fixture_asset_table_texts().first_listeners_script, read_fixture("/first-listeners.js"));
    // The assistant's parts are carried as plain texts, not served.
    const auto parts = fixture_asset_table_texts().assistant_parts;
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].name, "standin-panel");
    EXPECT_EQ(parts[0].text, read_fixture("/runtime-ai/parts/standin-panel.js"));
    EXPECT_FALSE(table.get("/runtime-ai/parts/standin-panel.js"));
}

TEST(AssetTable, BrokenStreamAnswersNothing) {
    static const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0x00, 0x12};
    EmbeddedAssetTable table({{"/index.html", garbage}}, {}, {});
    EXPECT_FALSE(table.get("/index.html"));
}

TEST(AssetTable, RequestPathsResolveWithFallbacks) {
    auto table = fixture_asset_table();
    std::vector<std::pair<std::string, std::string>> cases = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index", "/index.html"},
        {"/index.html/", "/index.html"},
        {"/assets/index-standin.js", "/assets/index-standin.js"},
        {"/assets/index-standin.js/", "/assets/index-standin.js"},
        {"/runtime-ai", "/index.html"},
        {"/settings/device", "/index.html"},
        {"/assets/missing.js", "/index.html"},
    };
    for (const auto& [request, want] : cases) EXPECT_EQ(resolve_asset_path(table, request), want) << request;
}

TEST(AssetTable, ScriptHashesApplyToEveryPage) {
    auto table = fixture_asset_table();
    std::vector<std::string> want = {"'sha256-2hnH954QDtadRo1Ga1lHVLjnju5C8rZ8vI/LKPvE6mk='",
                                     "'sha256-QXQb4UMKB42NrrkYvlOBQ8SQceil7atEB1lCnRBYiXg='"};
    for (const auto& page : {"/index.html", "/not-a-page.html"}) {
        std::vector<std::string> got;
        for (const auto& h : table.csp_hashes(page)) {
            EXPECT_EQ(h.kind, CspHashKind::Script);
            EXPECT_EQ(h.source.size(), 53u);
            got.push_back(h.source);
        }
        EXPECT_EQ(got, want) << page;
    }
    EXPECT_EQ(csp_with_hashes(content_security_policy(), table.csp_hashes("/index.html")),
              "default-src 'self'; connect-src 'self' ipc: http://ipc.quinlet.localhost; img-src 'self' data:; "
              "style-src 'self' 'unsafe-inline'; script-src 'self' " +
                  want[0] + " " + want[1]);
}

TEST(AssetTable, ProgramContentMatchesItsHashes) {
    // The program's own table: its hashes are over the plain scripts that it serves.
    auto table = embedded_asset_table();
    for (const auto& entry : table.entries()) EXPECT_TRUE(table.get(entry.path)) << entry.path;
    auto hashes = table.csp_hashes("/index.html");
    ASSERT_EQ(hashes.size(), 2u);
    auto index = table.get("/index.html");
    ASSERT_TRUE(index);
    std::string page = as_text(*index);
    std::string script_path;
    for (const auto& entry : table.entries())
        if (entry.path.starts_with("/assets/") && entry.path.ends_with(".js")) script_path = std::string(entry.path);
    ASSERT_FALSE(script_path.empty());
    EXPECT_NE(page.find(script_path), std::string::npos);
    EXPECT_EQ(hashes[0].source, hash_source(as_text(*table.get(script_path))));
    auto assistant = table.get("/runtime-ai/player-ai.js");
    ASSERT_TRUE(assistant);
    EXPECT_EQ(hashes[1].source, hash_source(as_text(*assistant)));
    EXPECT_EQ(as_text(*assistant), embedded_asset_table_texts().player_ai_script);
}

}  // namespace
}  // namespace quinlet::player::context
