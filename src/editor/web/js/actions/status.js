// The status line: what the page last has to say, and whether it is a
// problem.
import { update } from "../store.js";

export function say(message, warn) {
  update({ status: { message: message.trim(), warn: !!warn } });
}
