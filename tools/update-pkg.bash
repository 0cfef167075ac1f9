# SPDX-License-Identifier: Apache-2.0
# Bash completion of update-pkg: its commands, each command's options and the role names
# of the board (--board ID on the line, else the tool's default). All three are asked of
# the tool itself (its usage text, COMMAND --help and roles), so they are those of the
# tool the line runs. --option=value is completed like --option value.

_update_pkg_roles()
{
    "$1" roles ${2:+--board "$2"} 2>/dev/null | awk 'NR > 2 { print $2 }'
}

# Whether the command's help shows OPTION with a value ("  --key PRIVATE.pem").
_update_pkg_takes_value()
{
    "$1" "$2" --help 2>/dev/null | grep -q -- "^ *$3 [A-Z]"
}

_update_pkg()
{
    local tool=${COMP_WORDS[0]} line=${COMP_LINE:0:COMP_POINT} words cur prev opt cmd="" board="" i n=0
    COMPREPLY=()
    # Words split at blanks only: bash's own split also cuts at '='.
    read -ra words <<<"$line"
    [ "${line%[[:blank:]]}" != "$line" ] && words+=("")
    cur=${words[${#words[@]} - 1]}
    prev=""
    [ "${#words[@]}" -ge 2 ] && prev=${words[${#words[@]} - 2]}
    for ((i = 1; i < ${#words[@]} - 1; i++)); do
        case ${words[i]} in
            --board) board=${words[i + 1]} ;;
            --board=*) board=${words[i]#--board=} ;;
            -o | --*[!=]) _update_pkg_takes_value "$tool" "${cmd:-create}" "${words[i]}" && i=$((i + 1)) ;;
            -*) ;;
            *) if [ -z "$cmd" ]; then cmd=${words[i]}; else n=$((n + 1)); fi ;;
        esac
    done
    # --option=value: the value is completed, as after --option.
    if [ "${cur#--*=}" != "$cur" ]; then
        prev=${cur%%=*}
        cur=${cur#*=}
    fi
    local list=() files=""
    if [ -z "$cmd" ]; then
        list=($("$tool" --help 2>/dev/null | sed -n 's/^  update-pkg \([a-z][a-z]*\).*/\1/p' | sort -u) --help --version)
    elif [ "$prev" = --image ]; then
        if [ "${cur#*=}" = "$cur" ]; then
            list=($(_update_pkg_roles "$tool" "$board" | sed 's/$/=/'))
            compopt -o nospace 2>/dev/null
        else
            files=1
        fi
    elif [ "$prev" = --arch ]; then
        list=(arm x86-64)
    elif [ "$prev" = --all ]; then
        COMPREPLY=($(compgen -d -- "$cur"))
        return
    elif [ "${prev#-}" != "$prev" ] && _update_pkg_takes_value "$tool" "$cmd" "$prev"; then
        case $prev in
            -o | --key | --ec-key | --pass | --pub-key | --pub-key-p256) files=1 ;;
            *) return ;;  # a number, a name or a text
        esac
    elif [ "${cur#-}" != "$cur" ]; then
        list=($("$tool" "$cmd" --help 2>/dev/null | grep -o -- '--[a-z][a-z0-9-]*' | sort -u) --help)
    elif [ "$cmd" = extract ] && [ "$n" -eq 1 ]; then
        list=($(_update_pkg_roles "$tool" "$board"))  # INDEX: a role name works too
    else
        files=1
    fi
    if [ -n "$files" ]; then
        local word=${cur#*=}
        [ "$prev" = --image ] || word=$cur
        COMPREPLY=($(compgen -f -- "$word"))
    else
        COMPREPLY=($(compgen -W "${list[*]}" -- "$cur"))
    fi
}
complete -F _update_pkg update-pkg
