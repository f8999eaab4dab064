// The root of the interface: error boundary, language, data cache and navigation around the
// provider stack.
import { QueryClientProvider } from "@tanstack/react-query";
import { I18nProvider } from "../i18n";
import { AppContent } from "./AppContent";
import { AppErrorBoundary } from "./errors/AppErrorBoundary";
import { AppNavigationProvider } from "./navigation";
import { queryClient as pageQueryClient } from "./queryClient";

export function AppRoot({ client = pageQueryClient }: { client?: typeof pageQueryClient }) {
  return (
    <AppErrorBoundary scope="app">
      <I18nProvider>
        <QueryClientProvider client={client}>
          <AppNavigationProvider>
            <AppContent />
          </AppNavigationProvider>
        </QueryClientProvider>
      </I18nProvider>
    </AppErrorBoundary>
  );
}
