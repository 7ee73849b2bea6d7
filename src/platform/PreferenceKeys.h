#pragma once

// Keys of the preference file that the platform layer needs to know to merge
// concurrent writers; the service owns their meaning.
namespace kv::prefkey {

inline constexpr char kUserPreference[] = "User_Preference";
inline constexpr char kUsers[] = "Users";
inline constexpr char kDefaultUser[] = "DefaultUser";
inline constexpr char kUserName[] = "UserName";

} // namespace kv::prefkey
