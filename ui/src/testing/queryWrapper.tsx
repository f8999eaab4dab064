// A wrapper for renderHook that gives the hooks one data cache, fresh per call.
import { QueryClientProvider } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { testQueryClient } from "./fakeBackEnd";

export function queryWrapper(client = testQueryClient()): ({ children }: { children: ReactNode }) => ReactNode {
  return ({ children }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
}
