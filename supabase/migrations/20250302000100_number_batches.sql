-- Numbers for many rows in one call: the same numbers, in the same order, as
-- that many calls of the one-number functions made one after another, with the
-- same checks of the caller's account (the one-number function makes them).
-- A client far from the database then pays one round trip per batch, not per row.

create or replace function public.generate_unique_note_numbers(p_user_id uuid, p_prefix_text text,
                                                               p_count integer)
returns text[]
language plpgsql
volatile security invoker
set search_path = ''
as $$
declare
  numbers text[] := '{}';
begin
  if p_count is null or p_count < 1 or p_count > 1000 then
    raise exception 'p_count must be between 1 and 1000' using errcode = '22023';
  end if;
  for i in 1 .. p_count loop
    numbers := numbers || public.generate_unique_note_number(p_user_id, p_prefix_text);
  end loop;
  return numbers;
end;
$$;

create or replace function public.generate_user_docket_numbers(p_user_id uuid, p_count integer)
returns text[]
language plpgsql
volatile security invoker
set search_path = ''
as $$
declare
  numbers text[] := '{}';
begin
  if p_count is null or p_count < 1 or p_count > 1000 then
    raise exception 'p_count must be between 1 and 1000' using errcode = '22023';
  end if;
  for i in 1 .. p_count loop
    numbers := numbers || public.generate_user_docket_number(p_user_id);
  end loop;
  return numbers;
end;
$$;

revoke all on function public.generate_unique_note_numbers(uuid, text, integer) from public, anon;
revoke all on function public.generate_user_docket_numbers(uuid, integer) from public, anon;
grant execute on function public.generate_unique_note_numbers(uuid, text, integer) to authenticated;
grant execute on function public.generate_user_docket_numbers(uuid, integer) to authenticated;
