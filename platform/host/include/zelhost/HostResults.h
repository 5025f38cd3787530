// The host's own result codes and message tables, and the text conversions its services share.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>

#include <unicode/unistr.h>

#include "zel/ZELResult.h"

namespace zelhost {

// Ids under which the host registers its message tables with the kernel. The component learns the first
// three through the message dispatcher; the host's own table explains the failures of host services.
namespace MessageTables {
inline constexpr int32_t kJXRMsgTable = 7001;
inline constexpr int32_t kJXRSolverMsg = 7002;
inline constexpr int32_t kJXRProgressMsg = 7003;
inline constexpr int32_t kHostMsgTable = 7009;

inline constexpr const char* kJXRMsgTableName = "JXRMsgTable";
inline constexpr const char* kJXRSolverMsgName = "JXRSolverMsg";
inline constexpr const char* kJXRProgressMsgName = "JXRProgressMsg";
inline constexpr const char* kHostMsgTableName = "ZELHostMsg";

// The texts of a table (empty for an unknown id).
std::map<int32_t, std::string> texts(int32_t tableId);
// Registers the four tables with the kernel; registering again changes nothing.
void registerAll();
// Adds texts to the host's own table and registers it again (for host parts that make results of their
// own, in their own code range).
void addHostMessages(const std::map<int32_t, std::string>& messages);
}  // namespace MessageTables

// Failures of the host's framework services, persistence and utilities (9001 to 9099; other host parts
// take 9100 and above).
namespace HostCode {
inline constexpr int32_t kUnknownDomain = 9001;
inline constexpr int32_t kInvalidChannel = 9002;
inline constexpr int32_t kUnknownChannel = 9003;
inline constexpr int32_t kListenerNotRegistered = 9004;
inline constexpr int32_t kEventManagerClosed = 9005;
inline constexpr int32_t kInvalidListener = 9006;
inline constexpr int32_t kUnknownTable = 9007;
inline constexpr int32_t kUnknownConfigurationKey = 9008;
inline constexpr int32_t kUnknownPool = 9009;
inline constexpr int32_t kUnknownProject = 9010;
inline constexpr int32_t kUnknownModel = 9011;
inline constexpr int32_t kSessionClosed = 9012;
inline constexpr int32_t kNoOpenTransaction = 9013;
inline constexpr int32_t kFileSystemError = 9014;
inline constexpr int32_t kClientGone = 9015;
// What the persistence answers for a project that cannot be opened at all; the component tells it apart.
inline constexpr int32_t kProjectNotOpenable = 2147483647;
// Its message in the host's table (a code this large is no message number).
inline constexpr int32_t kProjectNotOpenableMessage = 9016;
}  // namespace HostCode

// A result of the host's own table; the code is also its message number (except kProjectNotOpenable).
ZEL::ZELResult_20_2 hostResult(int32_t code, std::initializer_list<std::string> params = {});

std::string utf8(const icu::UnicodeString& text);
icu::UnicodeString ustring(const std::string& text);

}  // namespace zelhost
