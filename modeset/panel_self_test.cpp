// The eDP panel self-test picture, switched over AUX (eDP 1.3, DPCD 0x700, 0x701 and 0x10A).
#include "modeset/panel_self_test.h"

#include "hw/aux_channel.h"
#include "hw/registers/dpcd.h"

namespace {

// Reads the configuration byte after checking that the panel offers the switch.
EFI_STATUS ReadSelfTestConfiguration(UINT8 channel, UINT8* configuration) {
  // Stays 0 until a read fills it, and the same byte then serves the capability read once the
  // revision has been judged.
  UINT8 value = 0;
  EFI_STATUS status = DpcdRead8(channel, kDpcdEdpRevision, &value);
  if (EFI_ERROR(status)) return status;
  // Revision 0 counts as a panel without the self-test switch, so its capability byte is not read
  // at all.
  if (value == 0) return EFI_UNSUPPORTED;
  status = DpcdRead8(channel, kDpcdEdpGeneralCaps, &value);
  if (EFI_ERROR(status)) return status;
  if ((value & kDpcdSelfTestOverAux) == 0) return EFI_UNSUPPORTED;
  return DpcdRead8(channel, kDpcdEdpConfiguration, configuration);
}

bool IsEdpPanel(const DisplayOutput* output) {
  // The null test must come first, since the tests after it dereference the output. Config is
  // tested because both callers read AuxChannel through the panel configuration with no check of
  // their own.
  return output != nullptr && output->Kind == OutputKindPanel &&
         output->ConnectorType == kConnectorEdp && output->Config != nullptr;
}

}  // namespace

EFI_STATUS PanelSelfTestOn(DisplayOutput* output) {
  if (!IsEdpPanel(output)) return EFI_UNSUPPORTED;
  const UINT8 channel = PanelConfigOf(output)->AuxChannel;
  UINT8 configuration = 0;
  const EFI_STATUS status = ReadSelfTestConfiguration(channel, &configuration);
  if (EFI_ERROR(status)) return status;
  // The byte just read is written back with one bit added, so its other settings survive the
  // switch.
  return DpcdWrite8(channel, kDpcdEdpConfiguration,
                    static_cast<UINT8>(configuration | kDpcdSelfTestEnable));
}

EFI_STATUS PanelSelfTestOff(DisplayOutput* output) {
  if (!IsEdpPanel(output)) return EFI_UNSUPPORTED;
  const UINT8 channel = PanelConfigOf(output)->AuxChannel;
  UINT8 configuration = 0;
  const EFI_STATUS status = ReadSelfTestConfiguration(channel, &configuration);
  if (EFI_ERROR(status)) return status;
  // A self-test that is already off succeeds without an AUX write.
  if ((configuration & kDpcdSelfTestEnable) == 0) return EFI_SUCCESS;
  return DpcdWrite8(channel, kDpcdEdpConfiguration,
                    static_cast<UINT8>(configuration & ~kDpcdSelfTestEnable));
}
