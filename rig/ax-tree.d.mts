export interface AxNode {
  role: string;
  name: string;
  props: Record<string, unknown>;
  parent: AxNode | null;
  backendId?: number;
}

export type AxPredicate = ((n: AxNode) => boolean) | { role?: string; name?: string | RegExp; props?: Record<string, unknown> };

export interface AxTree {
  nodes: AxNode[];
  all(pred: AxPredicate, scope?: AxNode | null): AxNode[];
  find(pred: AxPredicate, scope?: AxNode | null): AxNode | null;
  textOf(node: AxNode): string;
  focused(): AxNode | null;
  liveRegions(): { role: string; name: string; live: string; text: string }[];
}

export function readAxTree(send: (method: string, params: object) => Promise<unknown>): Promise<AxTree>;
export function axTree(raw: unknown[]): AxTree;
