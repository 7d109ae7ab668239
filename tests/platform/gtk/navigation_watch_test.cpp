// Which announced navigation an action may be: the rules that keep a frame's own load from being
// taken for the top window's. No display needed.
#include <gtest/gtest.h>

#include "platform/gtk/navigation_policy.hpp"

namespace quinlet::platform::gtk {
namespace {

constexpr const char* away = "http://other.example/away";

TEST(NavigationWatch, AFramesAnnouncementIsOnlyALinkOrAForm) {
    NavigationWatch watch;
    watch.announce({"f-1", away, AnnouncedBy::Frame});
    // A frame's own load to the same address (an iframe's src) is not the link the frame announced.
    EXPECT_FALSE(watch.take_announced(away, WEBKIT_NAVIGATION_TYPE_OTHER));
    EXPECT_TRUE(watch.take_announced(std::string(away) + "#part", WEBKIT_NAVIGATION_TYPE_LINK_CLICKED));
    EXPECT_FALSE(watch.take_announced(away, WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)) << "matched once";

    watch.announce({"f-2", away, AnnouncedBy::Frame});
    EXPECT_TRUE(watch.take_announced(away, WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED));
}

TEST(NavigationWatch, AnAnnouncementEndsWhenTakenBack) {
    NavigationWatch watch;
    watch.announce({"t-1", away, AnnouncedBy::TopDocument});
    watch.announce({"t-2", away, AnnouncedBy::TopDocument});
    watch.withdraw("t-1");
    EXPECT_TRUE(watch.take_announced(away, WEBKIT_NAVIGATION_TYPE_OTHER)) << "the other one stays";
    EXPECT_FALSE(watch.take_announced(away, WEBKIT_NAVIGATION_TYPE_OTHER));
}

TEST(NavigationWatch, AFramesNextAnnouncementReplacesItsLast) {
    NavigationWatch watch;
    watch.announce({"f-1", away, AnnouncedBy::Frame});
    watch.announce({"f-2", "http://other.example/later", AnnouncedBy::Frame});
    EXPECT_FALSE(watch.take_announced(away, WEBKIT_NAVIGATION_TYPE_LINK_CLICKED));
    EXPECT_TRUE(watch.take_announced("http://other.example/later", WEBKIT_NAVIGATION_TYPE_LINK_CLICKED));
}

TEST(NavigationWatch, TheTopDocumentsAnnouncementsEndWhenThePageYields) {
    NavigationWatch watch;
    watch.announce({"t-1", away, AnnouncedBy::TopDocument});
    watch.announce({"f-1", away, AnnouncedBy::Frame});
    watch.forget_top_document_announcements();
    // A form's submission comes a task after its announcement: the frame's stays.
    EXPECT_FALSE(watch.take_announced(away, WEBKIT_NAVIGATION_TYPE_OTHER));
    EXPECT_TRUE(watch.take_announced(away, WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED));
}

}  // namespace
}  // namespace quinlet::platform::gtk
