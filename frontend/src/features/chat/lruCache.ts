// A map that forgets its least recently used entries once their total weight passes the limit.
// An entry heavier than the limit on its own is kept alone, until the next one: the entry just
// set is always there to be read (the chat shows a rendering it has just made from here: one
// that was never kept left its row waiting for good).
export class LruCache<V> {
  private readonly entries = new Map<string, V>();
  private weight = 0;

  constructor(
    private readonly maxWeight: number,
    private readonly weigh: (key: string, value: V) => number,
  ) {}

  get(key: string): V | undefined {
    const value = this.entries.get(key);
    if (value !== undefined) {
      this.entries.delete(key);
      this.entries.set(key, value);
    }
    return value;
  }

  set(key: string, value: V): void {
    this.delete(key);
    const weight = this.weigh(key, value);
    this.entries.set(key, value);
    this.weight += weight;
    while (this.weight > this.maxWeight && this.entries.size > 1) this.delete(this.entries.keys().next().value!);
  }

  delete(key: string) {
    const value = this.entries.get(key);
    if (value === undefined) return;
    this.entries.delete(key);
    this.weight -= this.weigh(key, value);
  }
}
