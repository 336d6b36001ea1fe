// Opening a task's folder in the file manager or in VS Code, with the toast each answer gets.
import { translate } from "./i18n.svelte";
import { error_text } from "./tip";

export type OpenKind = "folder" | "code";

/** The text of a failure to open: the two known codes translated, anything else as it is. */
export function open_failure_text(failure: unknown): string {
  const text = error_text(failure).trim();
  if (text === "VSCODE_MISSING") return translate("panel.vscodeMissing");
  if (text === "FOLDER_GONE") return translate("panel.folderGone");
  return error_text(failure);
}

/** Opens the task's folder or VS Code and reports it. */
export async function open_task_in(
  kind: OpenKind,
  task_id: string,
  commands: { openFolder(id: string): Promise<unknown>; openVscode(id: string): Promise<unknown> },
  toast: (text: string, bad: boolean) => void,
): Promise<void> {
  try {
    await (kind === "code" ? commands.openVscode(task_id) : commands.openFolder(task_id));
    toast(translate(kind === "code" ? "panel.vscodeOk" : "panel.folderOk"), false);
  } catch (failure) {
    toast(open_failure_text(failure), true);
  }
}
