/*
 * Answers SNMP requests for the host OS scalars through net-snmp's variable-table interface.
 * init_zqmHostOs registers the table, and the library then calls var_zqmHostOs, where
 * header_generic matches the OID and the row's magic selects the value. Identity strings come from
 * myDistro, so they are empty until init_distro has filled it. Results are pointers into static
 * buffers or the shared integer, so one must be used before the next call overwrites it.
 */
#include "zqmHost/zqmHostOs.h"

#include <net-snmp/agent/util_funcs/header_generic.h>
#include <sys/utsname.h>

#include <cstring>

#include "common/qvs_globals.h"
#include "platform/host_uname.h"
#include "zqmHost/zqmHost.h"

namespace {

// These numbers tie a table row to its case in var_zqmHostOs and are not sub-OIDs: OS_HOST_NAME is
// 16 but sits at 2.2.12.
enum Magic : u_char {
  MIB_REV_MAJOR = 1,
  MIB_REV_MINOR = 2,
  MIB_CONDITION = 3,
  OS_DESCRIPTION = 5,
  OS_VERSION = 6,
  OS_LONG_DISTRO = 7,
  OS_TYPE = 8,
  OS_ENTRY_TYPE = 9,
  OS_ROLE = 10,
  OS_ROLE_TEXT = 11,
  OS_HOST_NAME = 16,
  OS_SYS_DESCR = 38,
  OS_ITEM_2_4_2 = 17,
  NO_VALUE_2_6_2 = 19,
  NO_VALUE_2_7_1 = 20,
  AGENT_VERSION = 21,
  GENERIC_DATA = 22,
  MIB_STATUS_ARRAY = 25,
  MIB_HEALTH_STATUS_ARRAY = 26,
  TRAP_FLAGS = 31,
};

// The rows' suffixes are appended to this base, so {2, 2, 1} is served at
// 1.3.6.1.4.1.232.11.2.2.1, followed by the instance 0.
const oid zqmHostOs_variables_oid[] = {1, 3, 6, 1, 4, 1, 232, 11};

// Sorted by sub-OID, as the variable-table interface needs.
struct variable7 zqmHostOs_variables[] = {
    {MIB_REV_MAJOR, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, var_zqmHostOs, 2, {1, 1}},
    {MIB_REV_MINOR, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, var_zqmHostOs, 2, {1, 2}},
    {MIB_CONDITION, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, var_zqmHostOs, 2, {1, 3}},
    {OS_DESCRIPTION, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, var_zqmHostOs, 3, {2, 2, 1}},
    {OS_VERSION, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, var_zqmHostOs, 3, {2, 2, 2}},
    {OS_LONG_DISTRO, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, var_zqmHostOs, 3, {2, 2, 3}},
    {OS_TYPE, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, var_zqmHostOs, 3, {2, 2, 4}},
    {OS_ENTRY_TYPE, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, var_zqmHostOs, 3, {2, 2, 5}},
    {OS_ROLE, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, var_zqmHostOs, 3, {2, 2, 6}},
    {OS_ROLE_TEXT, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, var_zqmHostOs, 3, {2, 2, 7}},
    {OS_HOST_NAME, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, var_zqmHostOs, 3, {2, 2, 12}},
    {OS_SYS_DESCR, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, var_zqmHostOs, 3, {2, 2, 13}},
    {OS_ITEM_2_4_2, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, var_zqmHostOs, 3, {2, 4, 2}},
    {NO_VALUE_2_6_2, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, var_zqmHostOs, 3, {2, 6, 2}},
    {NO_VALUE_2_7_1, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, var_zqmHostOs, 3, {2, 7, 1}},
    {AGENT_VERSION, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, var_zqmHostOs, 3, {2, 7, 3}},
    {GENERIC_DATA, ASN_OCTET_STR, NETSNMP_OLDAPI_RWRITE, var_zqmHostOs, 3, {2, 8, 1}},
    {MIB_STATUS_ARRAY, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, var_zqmHostOs, 3, {2, 10, 1}},
    {MIB_HEALTH_STATUS_ARRAY, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, var_zqmHostOs, 3, {2, 10, 7}},
    {TRAP_FLAGS, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, var_zqmHostOs, 3, {2, 11, 1}},
};

// An array rather than a pointer, so that sizeof gives the 17 characters plus the NUL, 18 bytes.
const char GenericData[] = "Generic Trap Data";

// Answers of the string rows; each call overwrites it.
u_char answer[2560];
// Static because the library receives its address and reads it after the handler has returned.
long long_return;

// The NUL is not copied; the length travels in var_len. Text longer than the buffer is cut to 2560
// bytes.
u_char* text_answer(const char* text, size_t* var_len) {
  size_t n = strnlen(text, sizeof answer);
  std::memcpy(answer, text, n);
  *var_len = n;
  return answer;
}

// Unlike text_answer this does not limit n, so a caller must pass no more than the 2560 bytes
// answer holds. Growing a status array means checking that size.
u_char* bytes_answer(const void* bytes, size_t n, size_t* var_len) {
  std::memcpy(answer, bytes, n);
  *var_len = n;
  return answer;
}

u_char* integer_answer(long value, size_t* var_len) {
  long_return = value;
  *var_len = sizeof long_return;
  return reinterpret_cast<u_char*>(&long_return);
}

}  // namespace

void init_zqmHostOs() {
  // The cast needs the element size passed with it: variable7 has a shorter name array than struct
  // variable, and the library steps through the table by that size.
  if (register_mib("zqmHostOs", reinterpret_cast<struct variable*>(zqmHostOs_variables), sizeof(struct variable7),
                   sizeof zqmHostOs_variables / sizeof zqmHostOs_variables[0], zqmHostOs_variables_oid,
                   OID_LENGTH(zqmHostOs_variables_oid)) != MIB_REGISTERED_OK)
    DEBUGMSGTL(("register_mib", "%s registration failed\n", "zqmHostOs"));
}

u_char* var_zqmHostOs(struct variable* vp, oid* name, size_t* length, int exact, size_t* var_len,
                      WriteMethod** write_method) {
  // Handles both exact and next requests. On a match it writes the full instance OID to name and
  // length, and presets var_len for a long, so the string cases must set their own length.
  if (header_generic(vp, name, length, exact, var_len, write_method) == MATCH_FAILED) return nullptr;

  switch (vp->magic) {
    case MIB_REV_MAJOR: return integer_answer(1, var_len);
    case MIB_REV_MINOR: return integer_answer(35, var_len);
    case MIB_CONDITION: return integer_answer(2, var_len);
    case OS_DESCRIPTION: return text_answer(myDistro.Description, var_len);
    case OS_VERSION: return text_answer(myDistro.VersionString, var_len);
    case OS_LONG_DISTRO: return text_answer(myDistro.LongDistro, var_len);
    // The one integer row here whose value depends on the host; the others return constants.
    case OS_TYPE: return integer_answer(isVMwareClassic ? 24 : 25, var_len);
    case OS_ENTRY_TYPE: return integer_answer(3, var_len);
    case OS_ROLE:
    case OS_ROLE_TEXT: return text_answer(myDistro.Role, var_len);
    case OS_HOST_NAME: {
      // The host's node name, as gethostname reports it.
      struct utsname u;
      // After a failed call the struct holds no usable name; emptying it makes the row answer with
      // a zero-length string.
      if (platform::host_uname(&u) != 0) u.nodename[0] = '\0';
      return text_answer(u.nodename, var_len);
    }
    case OS_SYS_DESCR: return text_answer(myDistro.SysDescr, var_len);
    case OS_ITEM_2_4_2: return integer_answer(2, var_len);
    case AGENT_VERSION: {
      std::memset(answer, 0, sizeof answer);
      // Keeps what precedes the first dash: "2.1-5" is sent as the 3 bytes "2.1". Without a dash
      // the whole text is sent.
      size_t n = std::strcspn(qvs_version, "-");
      return bytes_answer(qvs_version, n, var_len);
    }
    case GENERIC_DATA: return bytes_answer(GenericData, sizeof GenericData, var_len);  // with its NUL
    // The array goes out as raw memory, so the layout of its elements is part of what a manager
    // reads; changing a field changes the reply.
    case MIB_STATUS_ARRAY: return bytes_answer(zqmHostMibStatusArray, sizeof zqmHostMibStatusArray, var_len);
    case MIB_HEALTH_STATUS_ARRAY:
      return bytes_answer(zqmHostMibHealthStatusArray, sizeof zqmHostMibHealthStatusArray, var_len);
    default:  // rows that exist only as names (trap varbinds and the like)
      snmp_set_detail("");
      // Null tells the library that the row has no value, so a walk moves on to the next one.
      return nullptr;
  }
}
