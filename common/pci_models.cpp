#include "common/pci_models.h"

#include <cstdio>
#include <cstring>

// Network adapters of the maker. Add a row per adapter model; the lookup takes
// the first row whose four ids match.
const nic_hw_db nic_hw[] = {
    // ven, dev, sub_ven, sub_dev, oem, option SKU, spares part, board rev, port type, bus type,
    // inf name length, model name
    {0x14e4, 0x1657, 0x103c, 0x22be, "Orvane", "QV1104-B21", "QV1104-001", "A", "Copper", "PCIe", 0,
     "ZV Ethernet 1Gb 4-port 1104T Adapter"},
    {0x15b3, 0x1015, 0x1590, 0x00d4, "Quillan", "QV2520-B21", "QV2520-001", "B", "SFP28", "PCIe", 0,
     "QOR Ethernet 10/25Gb 2-port 2520Q Adapter"},
    {0x1e21, 0x4d25, 0x103c, 0x7a02, "Morrow", "QV2521-B21", "QV2521-001", "B", "SFP28", "PCIe", 0,
     "ZV Ethernet 25Gb 2-port 2521S Adapter"},
    {0x1e21, 0x4d10, 0x103c, 0x7a03, "Morrow", "QV1020-B21", "QV1020-001", "A", "SFP+", "PCIe", 0,
     "ZV Ethernet 10Gb 2-port 1020S Adapter"},
};
const int nic_hw_count = sizeof nic_hw / sizeof nic_hw[0];

// Fibre Channel adapters of the maker.
const FCA_HBA_LIST gFcaHbaList[] = {
    {0x02ad1590, 6, "BQ2700", 24, "QOR FibreLink 32Gb Single Port FL321 Fibre Channel Host Bus Adapter"},
    {0x7b01103c, 7, "FL216D", 23, "ZV FibreLink 16Gb Dual Port FL216 Host Bus Adapter"},
    {0x7b02103c, 7, "FL321S", 24, "ZV FibreLink 32Gb Single Port FL321 Host Bus Adapter"},
    {0x7b03103c, 7, "FX220C", 25, "ZV FlexLink 20Gb 2-port FX220 Converged Network Adapter"},
};
const int gFcaHbaCount = sizeof gFcaHbaList / sizeof gFcaHbaList[0];

const nic_hw_db* get_nic_hw_info(int ven, int dev, int subVen, int subDev) {
  for (int i = 0; i < nic_hw_count; ++i) {
    const nic_hw_db& r = nic_hw[i];
    if (r.pci_ven == (ven & 0xffff) && r.pci_dev == (dev & 0xffff) &&
        r.pci_sub_ven == (subVen & 0xffff) && r.pci_sub_dev == (subDev & 0xffff))
      return &r;
  }
  return nullptr;
}

const FCA_HBA_LIST* find_fca_hba(uint32_t boardId) {
  for (int i = 0; i < gFcaHbaCount; ++i)
    if (gFcaHbaList[i].ulBoardId == boardId) return &gFcaHbaList[i];
  return nullptr;
}

int getFcaHostCntlrModel(int BoardID, char* pZVModelName, int* pFCoE) {
  if (const FCA_HBA_LIST* r = find_fca_hba(static_cast<uint32_t>(BoardID))) {
    if (pZVModelName) std::snprintf(pZVModelName, sizeof r->szHbaZVModel, "%s", r->szHbaZVModel);
    if (pFCoE)
      *pFCoE = std::strstr(r->szHbaZVModel, "Converged") || std::strstr(r->szHbaZVModel, "Flex") ? 1 : 0;
    return r->bRegModel;
  }
  if (pZVModelName) std::snprintf(pZVModelName, sizeof(FCA_HBA_LIST::szHbaZVModel), "%s", FCA_GENERIC_MODEL_NAME);
  return FCA_GENERIC_MODEL;
}
