// Test-only page: every shared control of the shell, for browser tests and for looking at.
// It is not part of the app's build or navigation.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../../../src/shell/styles/index.css";
import { AppErrorBoundary, AppNavigationProvider, ToastProvider, ToastViewport } from "../../../src/shell";
import { Gallery } from "./Gallery";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppErrorBoundary>
      <ToastProvider>
        <AppNavigationProvider>
          <Gallery />
          <ToastViewport />
        </AppNavigationProvider>
      </ToastProvider>
    </AppErrorBoundary>
  </StrictMode>,
);
