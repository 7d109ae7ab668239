// A lazy test part that is a React component: it must use the main script's React.
import { useEffect, useState } from "react";

export function Counter({ onReady }: { onReady: (text: string) => void }) {
  const [count, setCount] = useState(0);
  useEffect(() => {
    if (count < 3) setCount(count + 1);
    else onReady(`count ${count}`);
  }, [count, onReady]);
  return <span>{count}</span>;
}
