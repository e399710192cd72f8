// The brand picture (the same as the program's 128 px icon), decorative
// wherever it stands.
import brandUrl from '../assets/128x128.png';

export function BrandMark({ small = false }: { small?: boolean }) {
  return <img className={small ? 'brand-mark is-small' : 'brand-mark'} src={brandUrl} alt="" aria-hidden="true" />;
}
