// The UI kit: dialogs, toasts, controls, icons, layout pieces, the windowed list and the overlay
// focus. It imports no area and nothing else of the shell; areas reach it through the shell's index.
export { Modal, type ModalProps } from "./Modal";
export { ConfirmDialog, type ConfirmAction, type ConfirmDialogProps } from "./ConfirmDialog";
export { useDialogFocus, type DialogFocus } from "./dialogFocus";
export {
  TOAST_DURATION_MS,
  ToastItem,
  ToastProvider,
  ToastViewport,
  useToast,
  useToastActions,
  type Toast,
  type ToastActions,
  type ToastContextValue,
  type ToastVariant,
} from "./toast";
export { TooltipLayer, placeTooltip } from "./tooltip";
export { CustomSelect, type CustomSelectProps, type SelectOption } from "./CustomSelect";
export { VirtualScrollbar, measureScrollbar, type ScrollbarGeometry } from "./VirtualScrollbar";
export { WindowedList, type WindowedListProps } from "./WindowedList";
export { useResizablePanel, clampPanelWidth, type ResizablePanel } from "./useResizablePanel";
export { ToggleSwitch, type ToggleSwitchProps } from "./ToggleSwitch";
export { useShake, type Shake } from "./useShake";
export { LabeledField, SettingRow, SettingsCard } from "./layout";
export { SidebarRowLabel } from "./SidebarRowLabel";
export { BasketIcon, CheckIcon, CheckMark, CopyIcon, LeadingIcon, LightBulbIcon, LineIcon, SearchIcon, WarningIcon } from "./icons";
export { formatBytes } from "./formatBytes";
export { throttled, type Throttled } from "./throttled";
export { useRovingFocus, type RovingFocus } from "./rovingFocus";
export { OverlayFocusProvider, useOverlayFocus, type ActiveOverlay, type OverlayFocus } from "./overlayFocus";
