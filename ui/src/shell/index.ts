// The shell's public face, and the one path by which an area imports from the shell: the kit,
// plus the few shell services every screen uses (navigation, the main scroll, error texts and
// boundaries, appearance, thumbnail failures, demo marks). Nothing reached from here imports an
// area; boundaries.test.ts keeps it so.
export * from "./primitives";
export {
  AI_PROVIDERS_TARGET,
  AI_SETTINGS_TABS,
  AppNavigationProvider,
  SETTINGS_CATEGORIES,
  START_VIEW,
  TAG_TRANSLATION_LANGUAGE_TARGET,
  isSameView,
  useAppNavigation,
  viewFilterScope,
  viewTitle,
  type AiSettingsTab,
  type AppNavigationValue,
  type AppView,
  type AppViewName,
  type SettingsCategory,
  type SettingsTarget,
  type VaultFilter,
} from "./navigation";
export { AppErrorBoundary, type AppErrorBoundaryProps } from "./errors/AppErrorBoundary";
export {
  INFRASTRUCTURE_ERROR_PREFIXES,
  classifyConnectionError,
  connectionErrorText,
  connectionTestFailure,
  describeCauseChain,
  errorMessageText,
  failureMessage,
  secureStorageMissing,
  markAllModelsBusy,
  redactForDisplay,
  redactedErrorText,
  userFacingErrorMessage,
  type ConnectionErrorInfo,
  type ConnectionErrorKind,
  type ConnectionTestFailure,
} from "./errors/errorMessages";
export {
  captureException,
  isReportDecided,
  markReportDecided,
  setCaptureException,
  type CaptureException,
  type ReportLevel,
} from "./errors/reportException";
export { SYNC_MUTATION_KEY, notifyLocalChange, subscribeLocalChange, type LocalChangeListener } from "./localChange";
export { subscribeWithCleanup, type Unsubscribe } from "./subscribeWithCleanup";
export { OfflineError, machineIsOffline, requireNetworkFor } from "./network";
export { minimizeWindow } from "./frame/windowControls";
export { SecureStorageMissingNotice, useSecureStorageMissing } from "./frame/SecureStorageBanner";
export { clearThumbnailFailures, markThumbnailFailed, thumbnailRetryCount, useThumbnailFailed } from "./thumbnailFailures";
export {
  ACCENT_PRESETS,
  applyAccentColor,
  getAccentPreset,
  normalizeAccentColor,
  normalizeCardViewMode,
  normalizeTagColorMode,
  useAccentColorSetting,
  useApplyAccentColorSetting,
  useApplyTagColorModeSetting,
  useApplyThemeSetting,
  useCardViewMode,
  useCardViewModeSetting,
  useSetAccentColorSetting,
  useSetCardViewModeSetting,
  useSetTagColorModeSetting,
  useSetThemeSetting,
  useTagColorModeSetting,
  useThemeSetting,
  type AccentPreset,
  type CardViewMode,
  type TagColorMode,
  type Theme,
} from "./settings/appearance";
export { MainScrollContext, useMainScroll } from "./frame/mainScroll";
export type { SidebarSection } from "./frame/AppSidebar";
export { DemoBadge } from "./onboarding/DemoBadge";
export { DemoDeleteConfirmModal, type DemoDeleteConfirmModalProps } from "./onboarding/DemoDeleteConfirmModal";
export { DemoTips } from "./onboarding/DemoTips";
export {
  ALL_SETTINGS_QUERY_KEY,
  APP_SETTINGS,
  appSettingQueryKey,
  modelSettingOf,
  readAppSetting,
  useAppSetting,
  useSetAppSetting,
  writeAppSetting,
  type AppSettingKey,
  type ModelSettingKey,
  type SetAppSettingOptions,
} from "./settings/appSettings";
