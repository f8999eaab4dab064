// The sync area's pieces that the root mounts. They come in a script of their own, fetched as
// soon as the root has drawn, so the first screen's script does not carry them: no run, task
// or close can need them before that.
import { useEffect, useState, type ComponentType } from "react";

type Pieces = typeof import("./mountedAtRoot");
let loaded: Pieces | null = null;
let loading: Promise<Pieces> | null = null;

function loadPieces(): Promise<Pieces> {
  loading ??= import("./mountedAtRoot").then(
    (pieces) => (loaded = pieces),
    (error: unknown) => {
      // A failed load (a stale page after an update) may be tried again by the next mount.
      loading = null;
      throw error;
    },
  );
  return loading;
}

function lateMounted(name: keyof Pieces): ComponentType {
  return function LateMounted() {
    const [pieces, setPieces] = useState(loaded);
    useEffect(() => {
      if (!pieces) loadPieces().then(setPieces, (error: unknown) => console.error("sync pieces failed to load", error));
    }, [pieces]);
    const Piece = pieces?.[name] as ComponentType | undefined;
    return Piece ? <Piece /> : null;
  };
}

export const SyncAutoResume = lateMounted("SyncAutoResume");
export const SyncAutoSync = lateMounted("SyncAutoSync");
export const SyncCloseGuard = lateMounted("SyncCloseGuard");
export const BackgroundTaskReporters = lateMounted("BackgroundTaskReporters");
export const BackgroundTaskPanel = lateMounted("BackgroundTaskPanel");
