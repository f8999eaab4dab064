// The shell's kit for every screen: dialogs, toasts, navigation, error handling and controls.
export { Modal, type ModalProps } from "./Modal";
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
} from "../navigation";
export { AppErrorBoundary, type AppErrorBoundaryProps } from "../errors/AppErrorBoundary";
export {
  APP_ERROR_FALLBACK,
  INFRASTRUCTURE_ERROR_PREFIXES,
  VIEW_ERROR_FALLBACK,
  classifyConnectionError,
  connectionErrorText,
  connectionTestFailure,
  describeCauseChain,
  errorMessageText,
  markAllModelsBusy,
  redactForDisplay,
  redactedErrorText,
  userFacingErrorMessage,
  type ConnectionErrorInfo,
  type ConnectionErrorKind,
  type ConnectionTestFailure,
} from "../errors/errorMessages";
export { captureException, setCaptureException, type CaptureException, type ReportLevel } from "../errors/reportException";
export {
  ERROR_REPORT_ENDPOINT,
  getErrorReporter,
  init,
  sendUserReport,
  setContext,
  setContextCollector,
  setEnabled,
} from "../errors/errorReporting";
export {
  createErrorReporter,
  type Consent,
  type ContextCollector,
  type ErrorReporter,
  type ErrorReporterConfig,
  type ErrorReporterEnvironment,
  type ErrorReporterState,
} from "../errors/errorReporter";
export { ERROR_REPORTING_CONSENT_KEY, useErrorReportingConsent, useSetErrorReportingConsent } from "../errors/errorReportingConsent";
export { subscribeWithCleanup, type Unsubscribe } from "../subscribeWithCleanup";
export { CustomSelect, type CustomSelectProps, type SelectOption } from "./CustomSelect";
export { VirtualScrollbar, measureScrollbar, type ScrollbarGeometry } from "./VirtualScrollbar";
export { useResizablePanel, clampPanelWidth, type ResizablePanel } from "./useResizablePanel";
export { ToggleSwitch, type ToggleSwitchProps } from "./ToggleSwitch";
export { useShake, type Shake } from "./useShake";
export { LabeledField, SettingRow, SettingsCard } from "./layout";
export {
  BasketIcon,
  CheckIcon,
  CheckMark,
  CopyIcon,
  LeadingIcon,
  LightBulbIcon,
  LineIcon,
  SearchIcon,
  WarningIcon,
} from "./icons";
export { bootApp } from "../boot";
export { AppRoot, AppContent } from "../AppRoot";
export { queryClient, createQueryClient } from "../queryClient";
export { collectReportContext, createReportContextFacilities, type ReportContext, type ReportContextFacilities } from "../errors/reportContext";
export { clearThumbnailFailures, markThumbnailFailed, useThumbnailFailed } from "../thumbnailFailures";
export { AppShell, MainScrollContext, useMainScroll } from "../frame/AppShell";
export { AppSidebar, SidebarPersonaRow } from "../frame/AppSidebar";
export { Logo, Wordmark } from "../frame/Logo";
export { SidebarRowLabel } from "../frame/icons";
export { isWindowsPlatform } from "../frame/windowControls";
export { SettingsScreen } from "../settings/SettingsScreen";
export { SecureStorageBanner } from "../frame/SecureStorageBanner";
export { AppearanceSettings } from "../settings/AppearanceSettings";
export {
  CacheClearSettings,
  DangerZone,
  ErrorReportingSettings,
  GeneralSettings,
  LanguageSettings,
  ReportBugDialog,
} from "../settings/GeneralSettings";
export { formatBytes } from "./formatBytes";
export { ErrorReportingConsentModal, OnboardingFlow, WelcomeModal } from "../onboarding/OnboardingFlow";
export {
  hasUserImages,
  markOnboardingComplete,
  prepareOnboarding,
  saveOnboardingLanguage,
  type OnboardingDecision,
} from "../onboarding/onboarding";
export {
  DEMO_CHUNK_TAGS,
  DEMO_NOTE_IDS,
  DEMO_SEED_ID,
  buildDemoSeedInput,
  readDemoNotes,
  type DemoNoteId,
} from "../onboarding/demoGuide";
export { DemoBadge, DemoDeleteConfirmModal, DemoTips, type DemoDeleteConfirmModalProps } from "../onboarding/DemoGuide";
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
} from "../settings/appearance";
