// Renders from the page: the dialog's choices go to the server, which
// makes the command itself; every open page is told of the render's
// progress and can cancel it.
import { api } from "../page.js";
import { state, update } from "../store.js";
import { say } from "./status.js";

// The render's state as the server tells every page of it.
export const renderSaid = r => update({ render: { ...state().render, ...r, refusal: "" } });

export async function openRender() {
  update({ renderOpen: true });
  try {
    renderSaid(await api("/api/render"));
  } catch (err) {
    say(err.message, true);
  }
}
export const closeRender = () => { if (state().renderOpen) update({ renderOpen: false }); };

// choice: {range, format, farm, width, height, fps}; the part is the loop
// unless the choice names its own (a marker's span).
export async function startRender(choice) {
  const loop = state().loop;
  if (choice.range === "part" && loop && choice.from === undefined) { choice.from = loop[0]; choice.to = loop[1]; }
  try {
    renderSaid(await api("/api/render", choice));
  } catch (err) {
    update({ render: { ...state().render, refusal: err.message } });
  }
}

export async function cancelRender() {
  try { renderSaid(await api("/api/render/cancel", {})); } catch (err) { say(err.message, true); }
}
export const loadRender = () => api("/api/render").then(renderSaid).catch(() => {});
