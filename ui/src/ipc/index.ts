// The command bridge of the page, in one import.
export * from "./apiKeys";
export * from "./bindings";
export * from "./client";
export * from "./dragEvents";
export * from "./errorTexts";
export * from "./events";
export * from "./secureStorage";
export { convertFileSrc, encodeBase64, getTransport, invoke, invokeJson, setTransport, type InvokeArgs, type Transport } from "./transport";
