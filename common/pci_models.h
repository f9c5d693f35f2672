// The maker's model tables: network adapters by their four PCI ids, Fibre
// Channel adapters by their board id. The rows are product data kept in
// pci_models.cpp; an empty table is valid and makes every lookup miss.
#pragma once
#include <cstdint>

struct nic_hw_db {
  int32_t pci_ven;
  int32_t pci_dev;
  int32_t pci_sub_ven;
  int32_t pci_sub_dev;
  const char* poem;
  const char* popt_sku_part_number;
  const char* pspares_part_number;
  const char* pboard_rev;
  const char* pport_type;
  const char* pbus_type;
  int32_t inf_name_len;
  const char* pname;
};

struct FCA_HBA_LIST {
  uint32_t ulBoardId;  // subsystem vendor id | subsystem id << 16
  uint32_t ulHbaApiModelLength;
  char szHbaApiModel[32];
  uint8_t bRegModel;  // the model code the Fibre Channel MIB reports
  char szHbaZVModel[128];
};

extern const nic_hw_db nic_hw[];
extern const int nic_hw_count;
extern const FCA_HBA_LIST gFcaHbaList[];
extern const int gFcaHbaCount;

// Model code and name of a Fibre Channel adapter that the table does not know.
#define FCA_GENERIC_MODEL 18
#define FCA_GENERIC_MODEL_NAME "Generic FCHBA Model"

// The first row whose four ids equal the low 16 bits of the arguments; NULL when none.
const nic_hw_db* get_nic_hw_info(int ven, int dev, int subVen, int subDev);

// The first Fibre Channel row of this board id (subsystem vendor | subsystem id << 16); NULL when none.
const FCA_HBA_LIST* find_fca_hba(uint32_t boardId);

// The model code of the board, its name into pZVModelName (at least 128 bytes,
// may be NULL) and, when pFCoE is not NULL, whether it is a converged adapter.
// Unknown boards: FCA_GENERIC_MODEL and FCA_GENERIC_MODEL_NAME, *pFCoE untouched.
int getFcaHostCntlrModel(int BoardID, char* pZVModelName, int* pFCoE);
