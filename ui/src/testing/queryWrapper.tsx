// A wrapper for renderHook that gives the hooks one data cache, fresh per call, and the texts.
import { QueryClientProvider } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { I18nProvider } from "../i18n";
import { testQueryClient } from "./fakeBackEnd";

export function queryWrapper(client = testQueryClient()): ({ children }: { children: ReactNode }) => ReactNode {
  return ({ children }) => (
    <I18nProvider>
      <QueryClientProvider client={client}>{children}</QueryClientProvider>
    </I18nProvider>
  );
}
