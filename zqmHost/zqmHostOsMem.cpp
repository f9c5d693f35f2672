/*
 * Answers SNMP reads of four host memory figures as a read-only scalar group. Registration ties
 * the OID subtree to the handler, which the agent then calls with a linked list of requests. Each
 * call refreshes the shared memory figures, then copies the matching one into each request.
 */
#include "zqmHost/zqmHostOsMem.h"

#include <cstdint>

#include "zqmHost/libzqmhost/hostmem_vmware.h"

namespace {

const oid kZqmHostOsMemOid[] = {1, 3, 6, 1, 4, 1, 232, 11, 2, 13};

}  // namespace

void init_zqmHostOsMem() {
  netsnmp_handler_registration* reg = netsnmp_create_handler_registration(
      "zqmHostOsMem", handle_zqmHostOsMem, kZqmHostOsMemOid, OID_LENGTH(kZqmHostOsMemOid), HANDLER_CAN_RONLY);
  if (!reg) return;
  netsnmp_register_scalar_group(reg, 1, 4);
}

int handle_zqmHostOsMem(netsnmp_mib_handler*, netsnmp_handler_registration*, netsnmp_agent_request_info* reqinfo,
                        netsnmp_request_info* requests) {
  if (reqinfo->mode != MODE_GET) {
    snmp_log(LOG_ERR, "unknown mode (%d) in handle_memory\n", reqinfo->mode);
    return SNMP_ERR_GENERR;
  }
  // Runs once before the loop, so all answers in a batch come from the same refresh.
  update_mem_info();
  for (netsnmp_request_info* r = requests; r; r = r->next) {
    netsnmp_variable_list* vb = r->requestvb;
    // The object number sits just before the instance: ...13.2.0 gives 2, so FreePhysMemSz.
    unsigned long object = vb->name_length >= 2 ? vb->name[vb->name_length - 2] : 0;
    int32_t value;
    switch (object) {
      case 1: value = TotalPhysMemSz; break;
      case 2: value = FreePhysMemSz; break;
      case 3: value = TotalPagingMemSz; break;
      case 4: value = FreePagingMemSz; break;
      default:
        snmp_log(LOG_ERR, "unknown object (%lu) in handle_memory\n", object);
        netsnmp_set_request_error(reqinfo, r, SNMP_NOSUCHOBJECT);
        // Skips the assignment below, as value is unset here; later requests still get answers.
        continue;
    }
    snmp_set_var_typed_value(vb, ASN_INTEGER, &value, sizeof value);
  }
  return SNMP_ERR_NOERROR;
}
