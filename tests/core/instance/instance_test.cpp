// The one-copy rule's pure parts: whose channel a start asks on, and what the
// running copy's answer means.
#include "instance/instance.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

using tarnwick::ActivationReply;
using tarnwick::InstanceIdentity;

// Each identity must map to its own channel name, and the same identity to the same name on every
// call, because a later start can find the running copy only through a name it works out for
// itself.
TEST(InstanceChannel, OnePerUserSessionAndHomeAndTheSameAtEveryStart) {
  struct Case {
    InstanceIdentity who;
    const char* home;
  };
  const Case cases[] = {
      {{"alice", "1"}, "/home/alice"},  {{"bob", "1"}, "/home/alice"},  // another user
      {{"alice", "2"}, "/home/alice"},                                  // another Windows session
      {{"alice", "1"}, "/home/alice2"},                                 // another home folder
      {{"alic", "e1"}, "/home/alice"},                                  // the parts do not run together
      {{"alice", ""}, "/home/alice"},
  };
  // Six cases must leave six names, so two cases sharing a channel would shrink the set. Joining
  // the parts without a separator would do that: "alic" + "e1" and "alice" + "1" both read
  // "alice1".
  std::set<std::string> names;
  const std::regex shape("tarnwick-divovu-[0-9a-f]{16}");
  for (const auto& c : cases) {
    const std::string name = tarnwick::instance_channel_name(c.who, c.home);
    EXPECT_TRUE(std::regex_match(name, shape)) << name;
    EXPECT_EQ(name, tarnwick::instance_channel_name(c.who, c.home));
    names.insert(name);
  }
  EXPECT_EQ(names.size(), std::size(cases));
  // One folder, however it is written.
  for (const char* same : {"/home/alice/", "/home/alice/./", "/home/bob/../alice"})
    EXPECT_EQ(tarnwick::instance_channel_name({"alice", "1"}, same),
              tarnwick::instance_channel_name({"alice", "1"}, "/home/alice"))
        << same;
  EXPECT_FALSE(tarnwick::current_instance_identity().user.empty());
}

TEST(InstanceChannel, TheLockLiesInTheSettingsFolder) {
  EXPECT_EQ(tarnwick::instance_lock_path("/home/alice"),
            std::filesystem::path("/home/alice/.tarnwick/instance.lock"));
}

// One line ending, "\n" or "\r\n", is dropped and the rest must match exactly. Other case, a cut
// word or an empty line counts as no answer rather than as a guess.
TEST(InstanceReply, WhatTheRunningCopySaid) {
  struct Case {
    const char* line;
    ActivationReply reply;
  };
  const Case cases[] = {
      {"activated", ActivationReply::Activated},
      {"activated\n", ActivationReply::Activated},
      {"activated\r\n", ActivationReply::Activated},
      {"running\n", ActivationReply::Running},
      {"", ActivationReply::NoAnswer},
      {"activate\n", ActivationReply::NoAnswer},
      {"ACTIVATED", ActivationReply::NoAnswer},
  };
  for (const auto& c : cases) EXPECT_EQ(tarnwick::parse_activation_reply(c.line), c.reply) << c.line;
  // The line one copy writes must be read back by the other with the same meaning, so writer and
  // parser have to change together.
  EXPECT_EQ(tarnwick::parse_activation_reply(tarnwick::activation_reply_line(true)),
            ActivationReply::Activated);
  EXPECT_EQ(tarnwick::parse_activation_reply(tarnwick::activation_reply_line(false)),
            ActivationReply::Running);
}

}  // namespace
