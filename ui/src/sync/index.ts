// Sync's formats, keys, drive client, sign-in and run control, in one import. Screens and the
// boot reach it through loadSync, so none of it is in the first screen's script.
export * from "./formats/e2ee";
export * from "./formats/errors";
export * from "./formats/metadataBundle";
export * from "./formats/syncKeys";
export * from "./drive/driveClient";
export * from "./drive/errors";
export * from "./drive/accessTokens";
export * from "./drive/signIn";
export * from "./run/errorClasses";
export * from "./run/runRegistry";
export * from "./engine/runErrors";
export * from "./engine/retry";
export * from "./engine/upload";
export * from "./engine/download";
export * from "./engine/transferWorkers";
export * from "./engine/preflight";
export * from "./engine/runSettings";
export * from "./engine/localFiles";
export * from "./engine/syncEngine";
export * from "./engine/push";
export * from "./engine/pull";
export * from "./engine/runContext";
