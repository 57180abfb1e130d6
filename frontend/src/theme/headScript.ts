// The script every page runs first in its <head>, before anything is drawn: it applies
// the stored theme so that no page flashes in the wrong one. Dark when "themeMode" is
// "dark", or is not "light" and the system prefers dark; storage that cannot be read
// counts as empty. Kept to old syntax and free of imports: it runs as written.
export const THEME_HEAD_SCRIPT =
  '(function(){var m=null;try{m=window.localStorage.getItem("themeMode")}catch(e){}' +
  'var s=false;try{s=window.matchMedia("(prefers-color-scheme: dark)").matches}catch(e){}' +
  'var d=m==="dark"||(m!=="light"&&s),r=document.documentElement;' +
  'r.classList.toggle("dark",d);r.style.colorScheme=d?"dark":"light"})()';
