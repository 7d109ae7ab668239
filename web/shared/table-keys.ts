// Holds a TypeScript type to the keys of the C++ field table it mirrors (record-keys.ts, written from the
// tables): `KeyedBy<"PlayerScopeReport", T>` is T while its keys are the table's, else a type naming the
// difference, so that every use of it fails to compile.
import type { RecordKeys } from "./record-keys";

// Every key of a type, across the alternatives of a union.
type KeysOf<T> = T extends unknown ? keyof T : never;
// Keys one alternative may leave out or set to null: missing from it, optional in it, or nullable.
type LooseIn<T, All> = T extends unknown
  ? Exclude<All, keyof T> | { [K in keyof T]-?: null extends T[K] ? K : {} extends Pick<T, K> ? K : never }[keyof T]
  : never;
type Optional<R extends keyof RecordKeys> = {
  [K in keyof RecordKeys[R]]: RecordKeys[R][K] extends "optional" ? K : never;
}[keyof RecordKeys[R]];

type Mismatch<R extends keyof RecordKeys, T> = {
  notInTable: Exclude<KeysOf<T>, keyof RecordKeys[R]>;
  missingHere: Exclude<keyof RecordKeys[R], KeysOf<T>>;
  optionalOnlyHere: Exclude<LooseIn<T, KeysOf<T>>, Optional<R>>;
  optionalOnlyInTable: Exclude<Optional<R>, LooseIn<T, KeysOf<T>>>;
};

export type KeyedBy<R extends keyof RecordKeys, T> = [Mismatch<R, T>[keyof Mismatch<R, T>]] extends [never]
  ? T
  : Mismatch<R, T>;

// A record's keys as a list for a check at run time: `keyList<"R">()("a", "b")` compiles only while the
// list names every key of the table and no other.
export function keyList<R extends keyof RecordKeys>() {
  return <const L extends readonly (keyof RecordKeys[R] & string)[]>(
    ...keys: L & ([Exclude<keyof RecordKeys[R], L[number]>] extends [never] ? unknown : never)
  ): L => keys;
}
