// Renders a component inside the providers the root mounts around every screen: the interface
// language, the data cache, navigation and toasts (with their viewport), in the root's order.
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { render, type RenderResult } from "@testing-library/react";
import type { ComponentType, ReactElement, ReactNode } from "react";
import { I18nProvider } from "../i18n";
import { AppNavigationProvider, ToastProvider, ToastViewport } from "../shell";
import { testQueryClient } from "./fakeBackEnd";

export interface InAppOptions {
  /** The data cache; by default a fresh one without retries. */
  client?: QueryClient;
  /** An area's own providers, mounted inside the app's; a rerender keeps them and the cache. */
  wrapper?: ComponentType<{ children: ReactNode }>;
}

export function renderInApp(ui: ReactElement, options: InAppOptions = {}): RenderResult & { client: QueryClient } {
  const client = options.client ?? testQueryClient();
  const Inner = options.wrapper ?? (({ children }: { children: ReactNode }) => <>{children}</>);
  function InApp({ children }: { children: ReactNode }) {
    return (
      <I18nProvider>
        <QueryClientProvider client={client}>
          <AppNavigationProvider>
            <ToastProvider>
              <Inner>{children}</Inner>
              <ToastViewport />
            </ToastProvider>
          </AppNavigationProvider>
        </QueryClientProvider>
      </I18nProvider>
    );
  }
  return Object.assign(render(ui, { wrapper: InApp }), { client });
}
