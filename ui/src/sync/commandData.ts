// Awaits a command's envelope and gives its data, throwing the back end's text as an Error.
import { unwrapCommandResult, type CommandResultEnvelope } from "../ipc/client";

export async function commandData<T>(envelope: Promise<CommandResultEnvelope<T>>): Promise<T> {
  return unwrapCommandResult(await envelope);
}
