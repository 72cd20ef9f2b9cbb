// Stand-in with the controller's outer shape, for building the pages before the session logic is in.
import { FakeSession, sessionFromQuery } from "../harness/fake-session";

export class SessionController extends FakeSession {
  constructor(_env: unknown) {
    super();
    const s = sessionFromQuery(globalThis.location?.search ?? "");
    this.state.value = s.state.value;
    this.status.value = s.status.value;
    this.monitors.value = s.monitors.value;
  }
  start(): void {}
  dispose(): void {}
}
