// Renders the main window over a fake session into the test document.
import { render } from "preact";
import { act } from "preact/test-utils";
import { FakeSession, sessionFromQuery } from "../../harness/fake-session";
import { MainWindow } from "../MainWindow";

export function mount(session: FakeSession = new FakeSession()) {
  const root = document.createElement("div");
  document.body.replaceChildren(root);
  act(() => render(<MainWindow view={session} />, root));
  const q = <E extends Element = HTMLElement>(sel: string) => root.querySelector<E>(sel);
  const qa = (sel: string) => [...root.querySelectorAll<HTMLElement>(sel)];
  return {
    root,
    session,
    q,
    qa,
    /** the visible button labels, in order */
    buttons: (scope = ".actions") => qa(`${scope} button`).map((b) => b.textContent),
    button: (label: string) => qa("button").find((b) => b.textContent === label) as HTMLButtonElement | undefined,
    labels: () => qa(".section-label").map((l) => l.textContent),
    set: (fn: () => void) => act(fn),
    unmount: () => act(() => render(null, root)),
  };
}

export const mountQuery = (query: string) => mount(sessionFromQuery(query, 1_000_000));
export { act };
